// What the identity editors say about where the repository's identity comes
// from, and the values their fields start with.
import type { IdentityDto } from '../../generated/commands';

export type IdentityWording = 'dialog' | 'pane';

export function identityLead(identity: IdentityDto | null, wording: IdentityWording): string {
  if (identity?.source === 'unset') {
    const tail = wording === 'dialog' ? 'for all of them' : 'everywhere';
    return `git has no name or email anywhere, so committing will fail. Set one here for this repository, or run git config --global to set it ${tail}.`;
  }
  if (identity?.source === 'local') return 'This repository has its own identity. Clearing it falls back to your global config.';
  const as = identity?.email ? ` as ${identity.email}` : '';
  return `Inherited from your global config${as}. Setting one here changes this repository only.`;
}

/** The fields' first values: the repository's own identity, else empty. */
export function identityFields(identity: IdentityDto | null): { name: string; email: string } {
  return identity?.source === 'local' ? { name: identity.name ?? '', email: identity.email ?? '' } : { name: '', email: '' };
}

/** Both trimmed values when both are non-blank, else null. */
export function identityToSave(name: string, email: string): { name: string; email: string } | null {
  const n = name.trim();
  const e = email.trim();
  return n && e ? { name: n, email: e } : null;
}
