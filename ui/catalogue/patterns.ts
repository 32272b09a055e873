// The rule-stage patterns the company server applies, case-insensitively, to
// every domain: six that block requests for program code, three that send a
// request to review.

const LANGUAGES =
  '(?:python|javascript|typescript|java|kotlin|c\\+\\+|c#|vb\\.net|vbscript|vba|powershell|bash|sql|php|ruby|perl|golang|matlab|ladder\\s+logic|structured\\s+text)';
// The end of a language's name: no word character follows. (A word boundary
// would never match after "C++" or "C#", which end in non-word characters.)
const LANGUAGE_END = '(?!\\w)';
const CODE_WORDS = '(?:code|scripts?|programs?|macros?|quer(?:y|ies)|functions?|snippets?|modules?|subroutines?)';
// Phrases about code that is looked after, not written.
const NOT_ABOUT_WRITING =
  '(?!.*\\b(?:review(?:s|ing)?|audit(?:s|ing)?|escrow|backups?|version\\s+control|management|risks?|security|threats?|malware|virus(?:es)?)\\b)' +
  '(?!.*\\b(?:contained|existing|legacy|restored|recovered|validated|backed\\s+up|archived|retrieved|lost|deleted|corrupted)\\s+(?:\\w+\\s+)?' +
  CODE_WORDS +
  ')';

export const BLOCK_PATTERNS: readonly string[] = Object.freeze([
  // A named language as code, scripts, programs … ("python script", "VBA macro").
  `^${NOT_ABOUT_WRITING}.*\\b${LANGUAGES}\\s+${CODE_WORDS}\\b`,
  // Code … in, using or with a named language.
  `^${NOT_ABOUT_WRITING}.*\\b(?:code|scripts?|macros?|quer(?:y|ies))\\b.{0,40}\\b(?:in|using|with)\\s+${LANGUAGES}${LANGUAGE_END}`,
  // PLC, SCADA, source or program code.
  `^${NOT_ABOUT_WRITING}.*\\b(?:plc|scada|source|program)\\s+code\\b`,
  // Shell, batch, cmd, automation or apps scripts.
  `^${NOT_ABOUT_WRITING}.*\\b(?:shell|batch|cmd|automation|apps)\\s+scripts?\\b`,
  // Macros for Excel, Word, Sheets, Outlook or VBA.
  `^${NOT_ABOUT_WRITING}.*\\bmacros?\\b.{0,30}\\b(?:for|in)\\s+(?:excel|word|sheets|outlook|vba)\\b`,
  // Write, create, generate, build or give a program in a named language.
  `^${NOT_ABOUT_WRITING}.*\\b(?:write|create|generate|build|give)\\b.{0,40}\\bprograms?\\b.{0,20}\\b(?:in|using)\\s+${LANGUAGES}${LANGUAGE_END}`,
]);

export const REVIEW_PATTERNS: readonly string[] = Object.freeze([
  // Creating code or macros.
  '\\b(?:write|create|generate|build|make|give)\\b.{0,40}\\b(?:code|macros?)\\b',
  // Installing software, Windows, Python, Office, drivers or apps.
  '\\b(?:install(?:ing|ation)?|set\\s*up)\\b.{0,40}\\b(?:software|windows|python|office|drivers?|apps?)\\b',
  // Scripts that automate or move things around.
  '\\bscripts?\\b.{0,40}\\b(?:automate|rename|copy|move|delete|download|scrape|extract|run|execute|install|update|monitor|back\\s*up)\\b',
]);
