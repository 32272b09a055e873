// The company's upload policy and the check of a picked file against it.
import { isBlockedName, typeInfo, typeOfName, mimeTypeOfName, type DocumentType } from './document_types';
import { normaliseFileName } from './file_name';

export interface UploadPolicy {
  allowedTypes: readonly DocumentType[];
  uploadMaxMb: number;
}

const bytesPerMb = 1_048_576;
const maxLimitMb = 1_024;
const defaultLimitMb = 50;

export const blockedMessage = 'Macro files (such as .xlsm, .docm, .pptm) and programs cannot be uploaded.';
export const emptyFileMessage = 'This file is empty.';
export const noTypesAllowedMessage = 'Your Administrator has not allowed any file types for upload.';

export function limitMb(policy: Pick<UploadPolicy, 'uploadMaxMb'>): number {
  const mb = Number.isFinite(policy.uploadMaxMb) ? Math.trunc(policy.uploadMaxMb) : defaultLimitMb;
  return Math.min(maxLimitMb, Math.max(1, mb));
}

export function byteLimit(policy: Pick<UploadPolicy, 'uploadMaxMb'>): number {
  return limitMb(policy) * bytesPerMb;
}

/** "1 GB" for whole multiples of 1 024 MB, else "<n> MB". */
export function limitText(megabytes: number): string {
  if (megabytes >= 1_024 && megabytes % 1_024 === 0) return `${megabytes / 1_024} GB`;
  return `${megabytes} MB`;
}

export function policyLimitText(policy: Pick<UploadPolicy, 'uploadMaxMb'>): string {
  return limitText(byteLimit(policy) / bytesPerMb);
}

export function allowedLabels(policy: Pick<UploadPolicy, 'allowedTypes'>): string[] {
  return policy.allowedTypes.map((t) => typeInfo(t).label);
}

export function notAllowedMessage(policy: Pick<UploadPolicy, 'allowedTypes'>): string {
  if (policy.allowedTypes.length === 0) return noTypesAllowedMessage;
  return `This file type is not allowed. You can upload: ${allowedLabels(policy).join(', ')}.`;
}

export function tooLargeMessage(policy: Pick<UploadPolicy, 'uploadMaxMb'>): string {
  return `This file is larger than the upload limit of ${policyLimitText(policy)}.`;
}

/** Null when the file may be uploaded under the policy, else the message to show. */
export function checkPolicy(pickedName: string, sizeBytes: number, policy: UploadPolicy): string | null {
  const name = normaliseFileName(pickedName);
  if (isBlockedName(pickedName) || isBlockedName(name)) return blockedMessage;
  if (name === '' || mimeTypeOfName(name) === null) return notAllowedMessage(policy);
  if (sizeBytes === 0) return emptyFileMessage;
  const type = typeOfName(name)!;
  if (!policy.allowedTypes.includes(type)) return notAllowedMessage(policy);
  if (!Number.isSafeInteger(sizeBytes) || sizeBytes < 1 || sizeBytes > byteLimit(policy)) return tooLargeMessage(policy);
  return null;
}
