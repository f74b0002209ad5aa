// The forge kinds the accounts pane offers, and the checks a clone from an
// account's repository list goes through before anything is written.

export type SectionId = 'accounts' | 'identity' | 'appearance';

export const settingsSections: { id: SectionId; label: string }[] = [
  { id: 'accounts', label: 'Accounts' },
  { id: 'identity', label: 'Identity' },
  { id: 'appearance', label: 'Appearance' },
];

export interface ForgeKind {
  id: string;
  label: string;
  /** Pre-fills the Address field; empty for self-hosted kinds. */
  address: string;
  secretLabel: string;
}

export const forgeKinds: ForgeKind[] = [
  { id: 'github', label: 'GitHub', address: 'github.com', secretLabel: 'Personal access token' },
  { id: 'gitlab', label: 'GitLab', address: 'gitlab.com', secretLabel: 'Personal access token' },
  { id: 'gitea', label: 'Gitea or Forgejo', address: '', secretLabel: 'Access token' },
  { id: 'bitbucket', label: 'Bitbucket', address: 'bitbucket.org', secretLabel: 'App password' },
  { id: 'azure', label: 'Azure DevOps', address: 'dev.azure.com', secretLabel: 'Personal access token' },
];

/** The kinds whose connected accounts offer a repository list. */
export const repositoryKinds = ['github', 'gitlab', 'gitea'];

export const kindOf = (id: string): ForgeKind | undefined => forgeKinds.find((k) => k.id === id);
export const kindLabel = (id: string): string => kindOf(id)?.label ?? id;

/**
 * The address after a change of kind: an address still equal to the old
 * kind's default follows the new kind's default; one the user typed stays.
 */
export function addressAfterKindChange(address: string, from: string, to: string): string {
  const before = kindOf(from)?.address ?? '';
  return address === before ? (kindOf(to)?.address ?? '') : address;
}

/**
 * The folder a repository of the list is cloned into, inside the chosen one:
 * the last "/"-separated piece of its full name. A piece that would name the
 * chosen folder itself or its parent, or that holds a NUL or a backslash, is
 * replaced by "repo", so a forge's answer cannot steer the clone elsewhere.
 */
export function cloneFolder(fullName: string): string {
  const piece = fullName.split('/').pop() ?? '';
  if (piece === '' || piece === '.' || piece === '..' || piece.includes('\0') || piece.includes('\\')) return 'repo';
  return piece;
}

export function cloneTarget(folder: string, fullName: string): string {
  return `${folder}/${cloneFolder(fullName)}`;
}

/** The host name of an account address as typed: "host", "host:port" or a URL. */
function hostName(address: string): string {
  const a = address.trim();
  try {
    return new URL(a.includes('://') ? a : `https://${a}`).hostname.toLowerCase();
  } catch {
    return a.toLowerCase();
  }
}

/**
 * Why a clone URL from the account's list is refused, or null when it may be
 * cloned: only https and ssh addresses on the account's own host pass, so a
 * listing cannot point the clone at a local path, another transport or
 * another machine.
 */
export function cloneUrlProblem(url: string, accountHost: string): string | null {
  const host = hostName(accountHost);
  const refused = `refusing to clone ${url} — only https or ssh addresses on ${host} are cloned from this list`;
  let urlHost: string | null = null;
  // The short ssh form: [user@]host:path.
  const scp = /^(?:[^@/:\s]+@)?([A-Za-z0-9.-]+):(\S+)$/.exec(url);
  if (/^(https|ssh):\/\//i.test(url)) {
    try {
      const u = new URL(url);
      urlHost = u.hostname.toLowerCase();
    } catch {
      return refused;
    }
  } else if (scp && !url.includes('://')) {
    urlHost = scp[1].toLowerCase();
  } else {
    return refused;
  }
  if (urlHost.startsWith('[') && urlHost.endsWith(']')) urlHost = urlHost.slice(1, -1);
  return urlHost === host.replace(/^\[|\]$/g, '') ? null : refused;
}
