// The words of About: what the app is for, the maker, the privacy policy, the
// licence agreement's key clauses and the notices of the open-source parts
// the app is built from.

export const ABOUT_TAGLINE = 'Domain-restricted AI assistant for pharmaceutical companies';

export const INTENDED_USE: readonly string[] = Object.freeze([
  'A domain-restricted AI drafting and question-answering assistant for employees of pharmaceutical and life-science companies. Its “Write a mail” option drafts workplace e-mails on any topic for the user to review and send.',
  'It does not make GMP decisions, does not approve, sign or release records, does not control equipment, and is not a system of record unless your company validates such use.',
]);

export const MAKER = Object.freeze({
  name: 'Corvane Software',
  contact: Object.freeze([
    'Support for your company is arranged through its Administrators: please ask them first.',
    'Administrators reach the maker through the support channel named in your company’s licence agreement.',
  ]),
});

/** The privacy policy, with the company's name where it belongs. */
export function privacyPolicy(companyName: string): string[] {
  return [
    `This app is provided by ${companyName}, which decides how it is used and keeps its records.`,
    `Your sign-ins, the questions you ask, the files you upload with their reason and description, the files you download and the AI usage are recorded on ${companyName}’s own server for security, quality and audit purposes. Administrators can see these records; they are kept and deleted under ${companyName}’s retention rules.`,
    `Your questions and the text of attached files are sent to the AI providers ${companyName} has chosen, only to answer them. AI answers are not stored on the server.`,
    'On this PC the app keeps your session, the PC’s key and the server connection sealed in your user folder, and your display preferences and font for created files in the app’s own storage. Previews of files are deleted when you sign out.',
    `The maker of the app receives none of these records. For questions about your data, ask ${companyName}’s Administrators.`,
  ];
}

export const LICENCE_CLAUSES: readonly string[] = Object.freeze([
  'The app is licensed to your company for use by its staff. Do not copy, resell or reverse-engineer it.',
  'AI answers are drafts that must be reviewed before use.',
  'Your company is responsible for how the app and its answers are used, and for validating any use in regulated work.',
]);

export interface OpenSourcePart {
  name: string;
  licence: string;
}

/** The libraries the interface is built from (its npm dependencies). */
export const INTERFACE_PARTS: readonly OpenSourcePart[] = Object.freeze([
  { name: '@supabase/supabase-js', licence: 'MIT' },
  { name: 'docx', licence: 'MIT' },
  { name: 'docx-preview', licence: 'Apache-2.0' },
  { name: 'echarts', licence: 'Apache-2.0' },
  { name: 'exceljs', licence: 'MIT' },
  { name: 'fflate', licence: 'MIT' },
  { name: 'jszip', licence: '(MIT OR GPL-3.0-or-later)' },
  { name: 'katex', licence: 'MIT' },
  { name: 'mammoth', licence: 'BSD-2-Clause' },
  { name: 'marked', licence: 'MIT' },
  { name: 'mermaid', licence: 'MIT' },
  { name: 'pdfjs-dist', licence: 'Apache-2.0' },
  { name: 'pdfmake', licence: 'MIT' },
  { name: 'pptxgenjs', licence: 'MIT' },
  { name: 'preact', licence: 'MIT' },
]);

/** The system libraries the desktop host is linked with. */
export const HOST_PARTS: readonly OpenSourcePart[] = Object.freeze([
  { name: 'GTK 3', licence: 'LGPL-2.1-or-later' },
  { name: 'WebKitGTK', licence: 'LGPL-2.1-or-later and BSD-2-Clause' },
  { name: 'OpenSSL 3', licence: 'Apache-2.0' },
  { name: 'libcurl', licence: 'curl' },
  { name: 'nlohmann/json', licence: 'MIT' },
  { name: 'Brotli', licence: 'MIT' },
  { name: 'libspng', licence: 'BSD-2-Clause' },
  { name: 'libsecret', licence: 'LGPL-2.1-or-later' },
  { name: 'libidn2', licence: 'LGPL-3.0-or-later or GPL-2.0-or-later' },
]);
