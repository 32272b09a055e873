import { useEffect, useState } from 'preact/hooks';

type Phase = 'splash' | 'first_start';

// The first screens: the splash while the start sequence runs, then the first
// start screen of a PC that is not connected yet.
export function App() {
  const [phase, setPhase] = useState<Phase>('splash');
  useEffect(() => {
    const timer = setTimeout(() => setPhase('first_start'), 150);
    return () => clearTimeout(timer);
  }, []);

  if (phase === 'splash') {
    return (
      <main class="screen screen--centered" data-screen="splash" aria-busy="true">
        <h1 class="product-name">Corvane</h1>
      </main>
    );
  }
  return (
    <main class="screen screen--centered" data-screen="first_start">
      <h1 class="product-name">Corvane</h1>
      <p class="lead">Welcome. Connect this PC to your company server, or set up a new server.</p>
    </main>
  );
}
