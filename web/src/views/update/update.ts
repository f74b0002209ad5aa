// The update check: what the shell's updater and the install kind answer,
// boiled down to one result, and the install-then-restart step.
import { api } from '../../api';
import { checkUpdate, downloadAndInstall, openUrl, restartProcess, type UpdateRelease } from '../../shell';

export type CheckResult =
  | { kind: 'unreachable' }
  | { kind: 'current' }
  /** `update` (the release handle) only when the program can replace itself. */
  | { kind: 'available'; version: string; update?: number };

/** Background checks run this often while no update is known: 6 hours. */
export const CHECK_EVERY_MS = 21_600_000;

/** The product's download page, a setting of the build. */
export const DOWNLOAD_PAGE: string =
  (import.meta.env.VITE_VELMOR_DOWNLOAD_PAGE as string | undefined) || 'https://velmor.dev/download';

/** What the check needs of the shell; the real one by default. */
export interface UpdateShell {
  check(): Promise<UpdateRelease | null>;
  installKind(): Promise<string | null>;
  install(rid: number): Promise<void>;
  restart(): Promise<void>;
  openUrl(url: string): Promise<void>;
}

export const realShell: UpdateShell = {
  check: checkUpdate,
  installKind: () => api.install_kind(),
  install: downloadAndInstall,
  restart: restartProcess,
  openUrl,
};

export async function checkForUpdate(shell: UpdateShell): Promise<CheckResult> {
  let release: UpdateRelease | null;
  try {
    release = await shell.check();
  } catch {
    return { kind: 'unreachable' };
  }
  if (!release) return { kind: 'current' };
  let kind: string | null = null;
  try {
    kind = await shell.installKind();
  } catch {
    kind = null;
  }
  return kind === 'replaceable'
    ? { kind: 'available', version: release.version, update: release.rid }
    : { kind: 'available', version: release.version };
}

/** Downloads, checks and installs the release, then restarts; rejects when either fails. */
export async function installUpdate(shell: UpdateShell, rid: number): Promise<void> {
  await shell.install(rid);
  await shell.restart();
}
