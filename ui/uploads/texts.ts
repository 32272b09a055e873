// The upload dialog's texts and the rules behind the ones that are computed.

import { allowedLabels, policyLimitText, type UploadPolicy } from '../documents/checks/policy';
import type { UploadStage } from './flow';

export const DIALOG_TITLE = 'Upload Details';
export const REASON_LABEL = 'Reason for upload';
export const REASON_HELP = 'Pick a reason or type your own (5–150 characters).';
export const REASON_ERROR = 'Please give a reason of 5 to 150 characters on one line.';
export const QUICK_REASONS_LABEL = 'Quick reasons';
export const QUICK_REASONS: readonly string[] = ['Review', 'Suggestions', 'Update / modify', 'Check / verify', 'Summarise'];
export const DESCRIPTION_LABEL = 'Upload file content description';
export const DESCRIPTION_HELP = 'What the file contains, in 1–2 lines (up to 200 characters).';
export const DESCRIPTION_ERROR = 'Please describe the file in 1 or 2 lines (up to 200 characters).';
export const PASSWORD_LABEL = 'Password Level-2';
export const PASSWORD_HELP = 'Your Level-2 password (not your sign-in password).';
export const SHOW_PASSWORD = 'Show password';
export const HIDE_PASSWORD = 'Hide password';
export const FILE_LABEL = 'File';
export const CHOOSE_FILE = 'Choose file';
export const NO_FILE = 'No file chosen';
export const CHECKING_TEXT = 'Checking the file on this PC…';
export const CHECK_PROGRESS_LABEL = 'Progress of the file check';
export const STOP_CHECKING = 'Stop checking';
export const READING_TEXT = 'Reading the file for the AI…';
export const UPLOAD_PROGRESS_LABEL = 'Progress of the upload';
export const CANCEL_UPLOAD = 'Cancel upload';
export const NOTICE_TEXT = 'Your Admin is notified of every upload. The file text is sent to the AI model set by your Admin.';
export const CANCEL = 'Cancel';
export const SUBMIT = 'ENTER';
export const CLOSE = 'Close';

export const REASON_MAX = 150;
export const DESCRIPTION_MAX = 200;
export const PASSWORD_MAX = 72;

export const STAGE_TEXTS: Readonly<Record<UploadStage, string>> = {
  level2: 'Checking your Level-2 password…',
  prepare: 'Registering the upload…',
  upload: 'Sending the file to your company server…',
  verify: 'Your company server is checking the file’s fingerprint…',
  confirm: 'Checking the fingerprint of the uploaded file…',
};

const thousands = new Intl.NumberFormat('en-US');
const indian = new Intl.NumberFormat('en-IN');

/** "12 / 150": the length and the limit of a field. */
export function counterText(length: number, max: number): string {
  return `${thousands.format(length)} / ${thousands.format(max)}`;
}

/** What may be uploaded: the allowed types' labels and the size limit. */
export function fileHelp(policy: UploadPolicy): string {
  return `${allowedLabels(policy).join(', ')}; up to ${policyLimitText(policy)}. One file per upload.`;
}

/** The size of a chosen file: bytes with Indian digit grouping, then KB, MB and GB. */
export function sizeText(bytes: number): string {
  if (bytes < 1_024) return `${indian.format(bytes)} bytes`;
  if (bytes < 1_048_576) return `${(bytes / 1_024).toFixed(1)} KB`;
  if (bytes < 1_073_741_824) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  return `${(bytes / 1_073_741_824).toFixed(2)} GB`;
}
