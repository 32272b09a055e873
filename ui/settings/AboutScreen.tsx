// About: what the app is, its versions, who made it, what it is for, and its
// policies and notices.
import { useEffect, useState } from 'preact/hooks';

import { useAppState } from '../app/hooks';
import { AppLogo } from '../app/screens/BrandLogo';
import { host } from '../bridge/commands';
import { CATALOGUE_VERSION } from '../catalogue/catalogue';
import { ACCEPTABLE_USE_ITEMS } from '../signin/notice_text';
import {
  ABOUT_TAGLINE,
  HOST_PARTS,
  INTENDED_USE,
  INTERFACE_PARTS,
  LICENCE_CLAUSES,
  MAKER,
  privacyPolicy,
  type OpenSourcePart,
} from './about_texts';
import './settings.css';

export interface AboutScreenProps {
  /** The host's facts about the app; its version is shown. */
  appInfo?: () => Promise<{ version: string }>;
}

function MakerLogo({ size }: { size: number }) {
  return (
    <svg class="logo about__maker-logo" width={size} height={size} viewBox="0 0 48 48" aria-hidden="true" focusable="false">
      <rect x="2" y="2" width="44" height="44" rx="10" fill="none" stroke="currentColor" stroke-width="3" />
      <path d="M31 15.5a11 11 0 1 0 0 17" fill="none" stroke="currentColor" stroke-width="4" stroke-linecap="round" />
      <circle cx="33" cy="24" r="3" fill="currentColor" />
    </svg>
  );
}

/** The version the host reports; until it answers, or when it cannot, the version this interface was built as. */
function useHostVersion(appInfo: () => Promise<{ version: string }>, fallback: string): string {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    appInfo().then(
      (info) => current && typeof info?.version === 'string' && info.version !== '' && setVersion(info.version),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [appInfo]);
  return version ?? fallback;
}

function Parts({ caption, parts }: { caption: string; parts: readonly OpenSourcePart[] }) {
  return (
    <>
      <h3 class="about__subtitle">{caption}</h3>
      <ul class="about__parts">
        {parts.map((part) => (
          <li key={part.name}>
            <span class="about__part">{part.name}</span> <span class="muted">{part.licence}</span>
          </li>
        ))}
      </ul>
    </>
  );
}

export function AboutScreen({ appInfo = host.appInfo }: AboutScreenProps) {
  const branding = useAppState((s) => s.branding);
  const version = useHostVersion(appInfo, branding.version);
  return (
    <section class="stack about" aria-labelledby="about-title" data-screen="about">
      <h1 id="about-title" class="page-title">
        About
      </h1>
      <div class="card card--wide stack">
        <div class="row about__identity">
          <AppLogo size={48} />
          <p class="about__tagline">{ABOUT_TAGLINE}</p>
        </div>
        <dl class="kv" data-testid="about-versions">
          <dt>App version</dt>
          <dd>{version}</dd>
          <dt>Catalogue version</dt>
          <dd>{CATALOGUE_VERSION}</dd>
        </dl>
        <div class="row about__maker">
          <MakerLogo size={40} />
          <div>
            <p class="about__maker-name">Developed by {MAKER.name}</p>
            {MAKER.contact.map((line) => (
              <p key={line} class="muted about__contact">
                {line}
              </p>
            ))}
          </div>
        </div>
      </div>
      <section class="card card--wide stack" aria-labelledby="about-use">
        <h2 id="about-use">Intended use</h2>
        {INTENDED_USE.map((paragraph) => (
          <p key={paragraph}>{paragraph}</p>
        ))}
      </section>
      <section class="card card--wide stack" aria-labelledby="about-privacy">
        <h2 id="about-privacy">Privacy Policy</h2>
        {privacyPolicy(branding.companyName).map((paragraph) => (
          <p key={paragraph}>{paragraph}</p>
        ))}
      </section>
      <section class="card card--wide stack" aria-labelledby="about-licence">
        <h2 id="about-licence">Licence agreement: key clauses</h2>
        <ul>
          {LICENCE_CLAUSES.map((clause) => (
            <li key={clause}>{clause}</li>
          ))}
        </ul>
      </section>
      <section class="card card--wide stack" aria-labelledby="about-policy">
        <h2 id="about-policy">Acceptable Use and AI Usage Policy</h2>
        <ul>
          {ACCEPTABLE_USE_ITEMS.map((item) => (
            <li key={item}>{item}</li>
          ))}
        </ul>
      </section>
      <section class="card card--wide stack" aria-labelledby="about-notices">
        <h2 id="about-notices">Open-source notices</h2>
        <p>
          This app is built with the open-source software below, used under its licences. The licence texts come with
          each part’s source.
        </p>
        <Parts caption="In the app’s window" parts={INTERFACE_PARTS} />
        <Parts caption="In the desktop program" parts={HOST_PARTS} />
      </section>
    </section>
  );
}
