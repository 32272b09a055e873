/** A part of a package that cannot be read: damaged, encrypted, of an unknown method, or not what it claims. */
export class PartError extends Error {
  constructor() {
    super('workbook part cannot be read');
    this.name = 'PartError';
  }
}
