export interface ComingScreenProps {
  title: string;
  text: string;
}

/** A route whose screen arrives in a later version of the app. */
export function ComingScreen({ title, text }: ComingScreenProps) {
  return (
    <section class="coming" aria-labelledby="coming-title">
      <h1 id="coming-title" class="page-title">
        {title}
      </h1>
      <p class="muted">{text}</p>
    </section>
  );
}
