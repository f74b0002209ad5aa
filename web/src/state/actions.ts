// The table of named actions the palette, toolbar, menu and keys call. Only
// the actions that need nothing beyond the App's own operations are here; the
// rest join the table as their views and commands arrive.
import { invoke, openDialog } from '../shell';
import { errorText } from '../shell';
import type { AppController, Mode } from './app';

export interface Actions {
  setMode: (mode: Mode) => void;
  refresh: () => void;
  open: () => void;
  cycleTheme: () => void;
  /** Opens the "settings" dialog in place of any other (absent until that dialog is built). */
  openSettings?: () => void;
  /** Opens the "shortcuts" dialog in place of any other (absent until that dialog is built). */
  showShortcuts?: () => void;
  /** Shows the command palette (absent until the palette is built). */
  openPalette?: () => void;
  createBranch?: () => void;
  stash?: () => void;
  restack?: (branch: string, parent: string, from: string | null) => void;
  fetch?: (remote?: string) => void;
  pullCurrent?: () => void;
  push?: () => void;
  clone: () => void;
  [key: string]: ((...args: never[]) => unknown) | undefined;
}

export function buildActions(c: AppController): Actions {
  return {
    setMode: (mode) => c.setMode(mode),
    refresh: () => void c.refresh(),
    open: () => void c.chooseRepository(),
    cycleTheme: () => c.cycleTheme(),
    clone: () => c.openDialog({ kind: 'clone' }),
  };
}

/** The folder a clone goes into: the URL's last piece without ".git", or "repo". */
export function cloneFolderName(url: string): string {
  const bare = url.trim().replace(/\/+$/, '').replace(/\.git$/, '');
  const name = bare.split(/[/:]/).filter(Boolean).pop() ?? '';
  // "." or ".." would clone into the chosen folder itself or its parent.
  return name === '' || name === '.' || name === '..' ? 'repo' : name;
}

/** Clones into a chosen folder and opens the new repository in a tab. */
export async function cloneInto(c: AppController, url: string, pick = pickFolder): Promise<void> {
  let folder: string | null;
  try {
    folder = await pick('Clone into which folder?');
  } catch (e) {
    c.push('danger', errorText(e));
    return;
  }
  if (!folder) return;
  const name = cloneFolderName(url);
  c.set({ busy: true });
  try {
    const path = (await invoke('clone_repository', { url, into: `${folder.replace(/\/+$/, '')}/${name}` })) as string;
    c.push('success', `Cloned into ${name}`);
    c.set({ busy: false });
    await c.openInTab(path);
  } catch (e) {
    c.push('danger', errorText(e));
  } finally {
    c.set({ busy: false });
  }
}

export async function pickFolder(title: string): Promise<string | null> {
  const r = await openDialog({ directory: true, multiple: false, title });
  return Array.isArray(r) ? r[0] ?? null : r;
}
