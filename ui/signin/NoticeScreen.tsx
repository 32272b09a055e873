import { useState } from 'preact/hooks';

import { toAppError } from '../bridge/errors';
import { useAppState } from '../app/hooks';
import { BrandLogo } from '../app/screens/BrandLogo';
import { sessionFlows } from '../app/session_flows';
import { Banner, Button } from '../app/ui';
import { ACCEPTABLE_USE_ITEMS, employeeNotice } from './notice_text';

/** "Before you start": the employee notice and the usage policy, accepted once. */
export function NoticeScreen() {
  const branding = useAppState((s) => s.branding);
  const needsEula = useAppState((s) => s.needsEula);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const flows = sessionFlows();

  const accept = async () => {
    if (!flows.acceptNotice) return;
    setBusy(true);
    setError(null);
    try {
      await flows.acceptNotice();
    } catch (failure) {
      setError(toAppError(failure).message);
    } finally {
      setBusy(false);
    }
  };

  return (
    <main class="screen screen--centered" data-screen="notice">
      <BrandLogo branding={branding} size={56} />
      <h1 class="product-name">Before you start</h1>
      <div class="card card--wide stack">
        <section class="notice-scroll" role="region" aria-label="Notice and policies" tabIndex={0}>
          <h2>Employee notice</h2>
          <p>{employeeNotice(branding.companyName)}</p>
          <h2>Acceptable Use and AI Usage Policy</h2>
          <ul>
            {ACCEPTABLE_USE_ITEMS.map((item) => (
              <li key={item}>{item}</li>
            ))}
          </ul>
          {needsEula && (
            <>
              <h2>Licence agreement: key clauses</h2>
              <p>
                The app is licensed to your company for use by its staff. Do not copy, resell or reverse-engineer it.
                AI answers are drafts that must be reviewed before use.
              </p>
            </>
          )}
        </section>
        {error && <Banner kind="error">{error}</Banner>}
        <div class="row row--end">
          <Button disabled={!flows.signOut} onClick={() => void flows.signOut?.(null, 'logout')}>
            Sign out
          </Button>
          <Button kind="primary" busy={busy} disabled={!flows.acceptNotice} onClick={() => void accept()}>
            I understand
          </Button>
        </div>
      </div>
    </main>
  );
}
