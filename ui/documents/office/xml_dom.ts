// XML through the web view's own parser, walked by local names so that any
// namespace prefix serves.

/** The parsed document, or null when the text is not well-formed XML. */
export function parseXml(text: string): Document | null {
  const Parser = globalThis.DOMParser;
  if (Parser === undefined) throw new Error('no XML parser in this environment');
  const doc = new Parser().parseFromString(text, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length > 0 || doc.documentElement === null) return null;
  return doc;
}

export function childElements(parent: Element, localName?: string): Element[] {
  const out: Element[] = [];
  for (let c = parent.firstElementChild; c !== null; c = c.nextElementSibling) {
    if (localName === undefined || c.localName === localName) out.push(c);
  }
  return out;
}

export function firstChild(parent: Element, localName: string): Element | null {
  return childElements(parent, localName)[0] ?? null;
}

/** Descendants with the local name, in document order. */
export function descendants(root: Element | Document, localName: string): Element[] {
  return Array.from(root.getElementsByTagNameNS('*', localName));
}

/** Follows a path of child local names. */
export function childPath(parent: Element, ...names: string[]): Element | null {
  let at: Element | null = parent;
  for (const name of names) {
    if (at === null) return null;
    at = firstChild(at, name);
  }
  return at;
}
