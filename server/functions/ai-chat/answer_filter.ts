// What of a model's streamed text reaches the user. Read line by line as it
// arrives: fenced code blocks in a programming language are left out where
// the domain allows no code, and the file description a file request asks
// for (between the FILE markers) is collected instead of shown. Everything
// else passes on at once; only a line that may still become a fence or a
// marker waits for its end.

import { FILE_END, FILE_START } from "./policy.ts";

/** Fence languages that are program code. Mermaid, text, tables and formulas pass. */
const CODE_LANGUAGES = new Set([
  "python", "py", "javascript", "js", "jsx", "typescript", "ts", "tsx", "java", "kotlin", "kt", "c", "cpp", "c++",
  "cc", "h", "hpp", "csharp", "cs", "c#", "vb", "vbnet", "vb.net", "vbscript", "vbs", "vba", "powershell", "ps1",
  "pwsh", "bash", "sh", "shell", "zsh", "console", "bat", "batch", "cmd", "sql", "plsql", "tsql", "mysql", "php",
  "ruby", "rb", "perl", "pl", "go", "golang", "rust", "rs", "swift", "scala", "r", "matlab", "octave", "lua", "dart",
  "groovy", "st", "iec61131", "ladder", "plc", "scl", "html", "css", "xml", "yaml", "yml", "dockerfile", "makefile",
  "json5", "autohotkey", "ahk", "applescript", "gas", "apps-script",
]);

const FENCE = /^ {0,3}(`{3,}|~{3,})\s*([^\s`]*)/;

/** The most a file description may hold before it is given up. */
const MAX_FILE_TEXT = 4_000_000;

export interface FilterResult {
  codeSuppressed: boolean;
  /** The text between the FILE markers, or null when there was none. */
  fileText: string | null;
  /** The file description grew past its limit and was dropped. */
  fileTooLarge: boolean;
}

export class AnswerFilter {
  private line = "";
  private fence: { marker: string; suppressed: boolean } | null = null;
  private inFile = false;
  private file: string[] = [];
  private fileSize = 0;
  private sawFile = false;
  private suppressed = false;
  private tooLarge = false;

  constructor(private readonly options: { suppressCode: boolean; captureFile: boolean }) {}

  /** Takes a piece of the model's text; answers what may be shown now. */
  push(delta: string): string {
    let out = "";
    let rest = delta;
    while (rest.length > 0) {
      const newline = rest.indexOf("\n");
      if (newline < 0) {
        this.line += rest;
        rest = "";
        // A partial line passes at once unless it may still turn into a
        // fence or marker, or it is inside a suppressed block or a file.
        if (!this.holdsPartialLine()) {
          out += this.line;
          this.line = "";
          this.lineStarted = true;
        }
        break;
      }
      this.line += rest.slice(0, newline + 1);
      rest = rest.slice(newline + 1);
      out += this.completeLine(this.line);
      this.line = "";
      this.lineStarted = false;
    }
    return out;
  }

  /** The end of the text: whatever waited, and what was collected. */
  finish(): { text: string; result: FilterResult } {
    const text = this.line ? this.completeLine(this.line) : "";
    this.line = "";
    return {
      text,
      result: {
        codeSuppressed: this.suppressed,
        fileText: this.sawFile && !this.tooLarge ? this.file.join("") : null,
        fileTooLarge: this.tooLarge,
      },
    };
  }

  /** Part of the current line was already shown: it can no longer start a fence or marker. */
  private lineStarted = false;

  private holdsPartialLine(): boolean {
    if (this.inFile || this.fence?.suppressed) return true;
    if (this.lineStarted) return false;
    const start = this.line.replace(/^ {0,3}/, "");
    if (this.options.captureFile && (FILE_START.startsWith(start) || start.startsWith(FILE_START))) return true;
    return /^(?:`{1,}|~{1,})/.test(start) || start === "";
  }

  private completeLine(line: string): string {
    const trimmed = line.replace(/\r?\n$/, "");
    if (this.inFile) {
      if (trimmed.trim() === FILE_END) {
        this.inFile = false;
        return "";
      }
      this.fileSize += line.length;
      if (this.fileSize > MAX_FILE_TEXT) this.tooLarge = true;
      else this.file.push(line);
      return "";
    }
    if (!this.lineStarted && this.options.captureFile && !this.fence && trimmed.trim().startsWith(FILE_START)) {
      this.inFile = true;
      this.sawFile = true;
      const after = trimmed.trim().slice(FILE_START.length);
      if (after) this.file.push(after + "\n");
      return "";
    }
    const fence = this.lineStarted ? null : FENCE.exec(trimmed);
    if (this.fence) {
      const closes = fence && fence[1][0] === this.fence.marker[0] && fence[1].length >= this.fence.marker.length && !fence[2];
      const suppressed = this.fence.suppressed;
      if (closes) this.fence = null;
      return suppressed ? "" : line;
    }
    if (fence) {
      const language = fence[2].toLowerCase();
      const suppressed = this.options.suppressCode && CODE_LANGUAGES.has(language);
      this.fence = { marker: fence[1], suppressed };
      if (suppressed) {
        this.suppressed = true;
        return "";
      }
    }
    return line;
  }
}
