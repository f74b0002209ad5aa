// The few Node built-ins that tests comparing with the git program use (the
// page's own code never reaches them, so the full Node types are not loaded).
declare module 'node:child_process' {
  export function execFileSync(file: string, args: string[], options?: { cwd?: string; env?: Record<string, string | undefined> }): { toString(): string };
}
declare module 'node:fs' {
  export function mkdtempSync(prefix: string): string;
  export function mkdirSync(path: string, options?: { recursive?: boolean }): void;
  export function rmSync(path: string, options?: { recursive?: boolean; force?: boolean }): void;
  export function writeFileSync(path: string, data: string): void;
  export function readFileSync(path: string, encoding: 'utf8'): string;
}
declare module 'node:os' {
  export function tmpdir(): string;
}
declare module 'node:path' {
  export function join(...parts: string[]): string;
}
declare const process: { env: Record<string, string | undefined>; cwd(): string };
