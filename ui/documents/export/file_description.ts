// The file description of an answer's `export` event: the company server's
// check, which the interface applies to what it receives.
export * from '../../../server/shared/file_description';
