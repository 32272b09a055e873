// The check of formulas that come from an AI: a formula that could reach
// outside the workbook (web requests, other files, programs, external data) is
// never stored as a formula.

export const REFUSED_FUNCTIONS = new Set([
  'WEBSERVICE', 'HYPERLINK', 'CALL', 'REGISTER', 'REGISTER.ID', 'EXEC', 'RTD', 'DDE', 'DDEAUTO',
  'IMPORTDATA', 'IMPORTXML', 'IMPORTHTML', 'IMPORTFEED', 'IMPORTRANGE', 'IMAGE', 'STOCKHISTORY', 'SQL.REQUEST',
  'PY', 'COPILOT', 'TRANSLATE', 'DETECTLANGUAGE', 'CUBEVALUE', 'CUBEMEMBER', 'CUBESET', 'CUBESETCOUNT',
  'CUBERANKEDMEMBER', 'CUBEMEMBERPROPERTY', 'CUBEKPIMEMBER',
]);

/** Functions newer than the file format's base set, stored with the "_xlfn." prefix. */
export const PREFIXED_FUNCTIONS = new Set([
  'AGGREGATE', 'CEILING.MATH', 'CONCAT', 'CONFIDENCE.NORM', 'CONFIDENCE.T', 'COVARIANCE.P', 'COVARIANCE.S', 'DAYS',
  'FLOOR.MATH', 'FORECAST.LINEAR', 'IFNA', 'IFS', 'ISOWEEKNUM', 'MAXIFS', 'MINIFS', 'MODE.SNGL', 'NORM.DIST',
  'NORM.INV', 'NORM.S.DIST', 'NORM.S.INV', 'PERCENTILE.EXC', 'PERCENTILE.INC', 'QUARTILE.EXC', 'QUARTILE.INC',
  'RANK.AVG', 'RANK.EQ', 'STDEV.P', 'STDEV.S', 'SWITCH', 'T.TEST', 'TEXTJOIN', 'VAR.P', 'VAR.S', 'XLOOKUP', 'XMATCH',
]);

export const MAX_FORMULA_LENGTH = 8192;
const PREFIX = '_xlfn.';

export type FormulaCheck =
  | { ok: true; stored: string; shown: string }
  | { ok: false; reason: string };

/** String literals with their contents replaced by spaces (the quotes stay). */
export function blankStrings(formula: string): string {
  let out = '';
  let inString = false;
  for (let i = 0; i < formula.length; i++) {
    const c = formula[i];
    if (!inString) {
      out += c;
      if (c === '"') inString = true;
    } else if (c === '"') {
      if (formula[i + 1] === '"') {
        out += '  ';
        i++;
      } else {
        out += c;
        inString = false;
      }
    } else {
      out += ' ';
    }
  }
  return out;
}

interface Call {
  index: number;
  length: number;
  name: string;
  prefixed: boolean;
}

function functionCalls(blanked: string): Call[] {
  const calls: Call[] = [];
  const re = /((?:_xlfn\.)?)([A-Za-z][A-Za-z0-9.]*)\s*\(/g;
  for (let m = re.exec(blanked); m; m = re.exec(blanked)) {
    const before = m.index > 0 ? blanked[m.index - 1] : '';
    if (/[A-Za-z0-9_.]/.test(before)) continue;
    calls.push({ index: m.index, length: m[1].length + m[2].length, name: m[2].toUpperCase(), prefixed: m[1] !== '' });
  }
  return calls;
}

const EXTERNAL_SHEET = /'((?:[^']|'')*)'!/g;

export function checkFormula(text: string): FormulaCheck {
  const formula = text.trim().replace(/^=+/, '').trim();
  if (formula === '') return { ok: false, reason: 'it is empty' };
  if (formula.length > MAX_FORMULA_LENGTH) return { ok: false, reason: 'it is longer than Excel allows' };
  const blanked = blankStrings(formula);
  if (/[|[\]\\]/.test(blanked)) {
    return { ok: false, reason: 'it refers to another file or program' };
  }
  for (let m = EXTERNAL_SHEET.exec(blanked); m; m = EXTERNAL_SHEET.exec(blanked)) {
    if (/:\/\/|:\\|\\\\/.test(m[1])) {
      EXTERNAL_SHEET.lastIndex = 0;
      return { ok: false, reason: 'it refers to another file' };
    }
  }
  EXTERNAL_SHEET.lastIndex = 0;
  const calls = functionCalls(blanked);
  for (const call of calls) {
    if (REFUSED_FUNCTIONS.has(call.name)) {
      return { ok: false, reason: `it uses ${call.name}, which can reach outside the workbook` };
    }
  }
  let stored = '';
  let shown = '';
  let at = 0;
  for (const call of calls) {
    const needsPrefix = PREFIXED_FUNCTIONS.has(call.name);
    if (!needsPrefix && !call.prefixed) continue;
    const nameStart = call.index + (call.prefixed ? PREFIX.length : 0);
    const between = formula.slice(at, call.index);
    const name = formula.slice(nameStart, call.index + call.length);
    stored += between + (needsPrefix || call.prefixed ? PREFIX : '') + name;
    shown += between + name;
    at = call.index + call.length;
  }
  stored += formula.slice(at);
  shown += formula.slice(at);
  return { ok: true, stored, shown: '=' + shown };
}
