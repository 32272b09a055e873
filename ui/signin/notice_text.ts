// The employee notice and the usage policy, as shown before the first use and in About.

export function employeeNotice(companyName: string): string {
  return (
    `${companyName} provides this AI assistant for work in your department. ` +
    `Your sign-ins, questions and uploaded files are recorded in ${companyName}’s own systems ` +
    'for security, quality and audit purposes and are visible to the system administrators. ' +
    'AI answers are not stored. Do not enter personal data of others unless your work requires it. ' +
    'Questions: your Administrator.'
  );
}

export const ACCEPTABLE_USE_ITEMS: readonly string[] = Object.freeze([
  'Use the AI only for the work of your own domain. “Write a mail” drafts workplace e-mails on any topic; the app never sends them.',
  'Never share your passwords.',
  'Upload only permitted documents, with a true reason and description.',
  'Do not enter personal data of others unless your work requires it.',
  'Check AI answers before you use them — the AI never approves or signs anything.',
  'Do not try to bypass the rules. Attempts are logged.',
  'Files may be downloaded but never shared from the app.',
]);
