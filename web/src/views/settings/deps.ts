// What the account panes reach outside themselves: the command wrappers and
// the native folder picker. Tests hand in their own.
import { api as shellApi, type Api } from '../../api';
import { openDialog } from '../../shell';

export interface PaneDeps {
  api?: Api;
  /** A folder chosen by the user, or null when the picker was cancelled. */
  pickFolder?: (title: string) => Promise<string | null>;
}

async function shellPickFolder(title: string): Promise<string | null> {
  const r = await openDialog({ directory: true, multiple: false, title });
  return Array.isArray(r) ? (r[0] ?? null) : r;
}

export const apiOf = (d: PaneDeps): Api => d.api ?? shellApi;
export const pickerOf = (d: PaneDeps) => d.pickFolder ?? shellPickFolder;
