// The rules of the changes panel and its commit box: change letters, the
// subject's limits, when a commit may be sent and the message it sends.
import type { IdentityDto } from '../../api';
import { counted } from '../../lib/format';

const MARKS: Record<string, string> = {
  added: 'A',
  modified: 'M',
  deleted: 'D',
  renamed: 'R',
  typechange: 'T',
  untracked: '?',
  conflicted: '!',
};

/** The letter drawn for a kind of change; "?" for a kind it does not know. */
export function changeMark(kind: string): string {
  return Object.prototype.hasOwnProperty.call(MARKS, kind) ? MARKS[kind] : '?';
}

export function conflictNote(n: number): string {
  return `${counted(n, 'file')} in conflict — resolve before committing.`;
}

export const SUBJECT_LONG = 50;
export const SUBJECT_OVER = 72;
export const SUBJECT_MAX = 200;

/**
 * How the subject field looks for a subject as typed (counted in UTF-16
 * units, untrimmed): marked `long` past 50, `over` past 72; past 50 a counter
 * shows the length, with this tooltip.
 */
export function subjectState(subject: string): { mark: 'over' | 'long' | null; counterTip: string | null } {
  const n = subject.length;
  if (n > SUBJECT_OVER) return { mark: 'over', counterTip: "Over 72 — git's own tools truncate here" };
  if (n > SUBJECT_LONG) return { mark: 'long', counterTip: 'Over 50 — where logs start eliding' };
  return { mark: null, counterTip: null };
}

export function identityComplete(identity: Pick<IdentityDto, 'name' | 'email'> | null): boolean {
  return !!identity && !!identity.name && !!identity.email;
}

/** A commit needs a summary, and something staged unless it amends. */
export function commitAllowed(subject: string, amend: boolean, stagedCount: number): boolean {
  return subject.trim() !== '' && (amend || stagedCount > 0);
}

export function submitLabel(amend: boolean, stagedCount: number): string {
  if (amend) return 'Amend';
  return stagedCount > 0 ? `Commit ${counted(stagedCount, 'file')}` : 'Commit';
}

export function submitTooltip(subject: string, amend: boolean, stagedCount: number): string | null {
  if (subject.trim() === '') return 'A commit needs a summary';
  if (!amend && stagedCount === 0) return 'Stage something first';
  return null;
}

/** The message sent: subject, body and sign-off trailer, each present one after a blank line. */
export function commitMessage(subject: string, body: string, signOff: boolean, identity: Pick<IdentityDto, 'name' | 'email'> | null): string {
  const parts = [subject.trim()];
  const b = body.trim();
  if (b) parts.push(b);
  if (signOff && identity && identityComplete(identity)) parts.push(`Signed-off-by: ${identity.name} <${identity.email}>`);
  return parts.join('\n\n');
}

export interface MessageFields {
  subject: string;
  body: string;
}

export interface HeadMessage {
  summary: string;
  body: string;
}

/**
 * The fields after the amend switch turns on or off: turning it on fills
 * blank fields with the last commit's message, turning it off empties them
 * while they still hold exactly that message. Typed text is never replaced.
 */
export function amendFields(on: boolean, fields: MessageFields, head: HeadMessage | null): MessageFields {
  if (!head) return fields;
  if (on && fields.subject.trim() === '' && fields.body.trim() === '') return { subject: head.summary, body: head.body };
  if (!on && fields.subject === head.summary && fields.body === head.body) return { subject: '', body: '' };
  return fields;
}
