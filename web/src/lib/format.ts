// Small text helpers shared by the views.

const MODIFIERS: Record<string, string> = {
  mod: 'Ctrl',
  ctrl: 'Ctrl',
  shift: 'Shift',
  alt: 'Alt',
  enter: '↵',
  esc: 'Esc',
};

/** "mod+shift+T" → "Ctrl+Shift+T". */
export function formatShortcut(spec: string): string {
  return spec
    .split('+')
    .map((piece) => {
      const known = MODIFIERS[piece.toLowerCase()];
      if (known) return known;
      return piece.length === 1 ? piece.toUpperCase() : piece;
    })
    .join('+');
}

/** How long ago a commit time (seconds since the epoch) was. */
export function relativeTime(seconds: number, now: number = Date.now()): string {
  const age = now - seconds * 1000;
  const minute = 60_000;
  const hour = 60 * minute;
  const day = 24 * hour;
  if (age < minute) return 'just now';
  if (age < hour) return `${Math.floor(age / minute)}m ago`;
  if (age < day) return `${Math.floor(age / hour)}h ago`;
  if (age < 7 * day) return `${Math.floor(age / day)}d ago`;
  const date = new Date(seconds * 1000);
  const sameYear = date.getFullYear() === new Date(now).getFullYear();
  return (sameYear ? dayMonth() : dayMonthYear()).format(date);
}

// Formatters are costly to make; the history makes many dates per frame.
let dm: Intl.DateTimeFormat | null = null;
let dmy: Intl.DateTimeFormat | null = null;
let dt: Intl.DateTimeFormat | null = null;
const dayMonth = () => (dm ??= new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short' }));
const dayMonthYear = () => (dmy ??= new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short', year: 'numeric' }));

/** A commit time as the local date and time. */
export function localDateTime(seconds: number): string {
  return (dt ??= new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' })).format(new Date(seconds * 1000));
}

/** "Ada King Lovelace" → "Ada L.". */
export function shortAuthor(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length <= 1) return words[0] ?? '';
  return `${words[0]} ${Array.from(words[words.length - 1])[0]}.`;
}

export function avatarInitials(name: string, email: string): string {
  let source = name.trim();
  if (!source) source = email.split('@')[0] ?? '';
  if (!source) return '?';
  const pieces = source.split(/[\s._-]+/).filter(Boolean);
  const first = (p: string) => (Array.from(p)[0] ?? '').toUpperCase();
  if (pieces.length === 0) return '?';
  if (pieces.length === 1) return first(pieces[0]);
  return first(pieces[0]) + first(pieces[pieces.length - 1]);
}

/** A stable hue in 0..359 for a person's key. */
export function avatarHue(key: string): number {
  let h = 2166136261;
  for (let i = 0; i < key.length; i++) {
    h = (h ^ key.charCodeAt(i)) | 0;
    h = h + (h << 1) + (h << 4) + (h << 7) + (h << 8) + (h << 24);
  }
  return Math.abs(h) % 360;
}

/** The last piece of a path cut at "/" and "\", or the whole path. */
export function lastPathComponent(path: string): string {
  const pieces = path.split(/[/\\]/).filter(Boolean);
  return pieces.length ? pieces[pieces.length - 1] : path;
}

/** "3 commits", "1 commit". */
export function counted(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? '' : 's'}`;
}
