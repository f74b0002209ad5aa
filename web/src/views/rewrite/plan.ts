// Editing a rewrite plan: verbs, order, reworded messages, and the steps sent.
import type { RewriteStepDto, RewriteStepInput } from '../../generated/commands';

export type Verb = 'pick' | 'reword' | 'squash' | 'fixup' | 'drop';

export const rewriteVerbs: { verb: Verb; label: string; hint: string }[] = [
  { verb: 'pick', label: 'Keep', hint: 'replay it unchanged' },
  { verb: 'reword', label: 'Reword', hint: 'same change, new message' },
  { verb: 'squash', label: 'Squash', hint: 'fold up, joining both messages' },
  { verb: 'fixup', label: 'Fixup', hint: 'fold up, keeping the earlier message' },
  { verb: 'drop', label: 'Drop', hint: 'remove it and its change' },
];

/** A step of the dialog's copy of the plan; `message` is set once the user types one. */
export interface EditStep {
  verb: string;
  commit: string;
  short: string;
  summary: string;
  author: string;
  /** The commit's whole message as read, without its trailing white space. */
  original: string;
  message?: string;
}

export function fromPlan(plan: RewriteStepDto[]): EditStep[] {
  return plan.map((s) => ({
    verb: s.verb,
    commit: s.commit,
    short: s.short,
    summary: s.summary,
    author: s.author,
    original: (s.message ?? '').trimEnd() || s.summary,
  }));
}

export const folds = (verb: string) => verb === 'squash' || verb === 'fixup';

/** The text a reword field shows: what was typed, else the whole message. */
export const fieldText = (s: EditStep) => s.message ?? s.original;

export function move(steps: EditStep[], index: number, by: -1 | 1): EditStep[] {
  const to = index + by;
  if (index < 0 || index >= steps.length || to < 0 || to >= steps.length) return steps;
  const next = [...steps];
  [next[index], next[to]] = [next[to], next[index]];
  return next;
}

export const setVerb = (steps: EditStep[], index: number, verb: Verb): EditStep[] =>
  steps.map((s, i) => (i === index ? { ...s, verb } : s));

export const setMessage = (steps: EditStep[], index: number, message: string): EditStep[] =>
  steps.map((s, i) => (i === index ? { ...s, message } : s));

/** Commits left after the rewrite: steps kept, less those folded into the one above. */
export const remaining = (steps: EditStep[]) =>
  steps.filter((s) => s.verb !== 'drop').length - steps.filter((s) => folds(s.verb)).length;

export const firstFolds = (steps: EditStep[]) => steps.length > 0 && folds(steps[0].verb);

/** A reword whose field holds nothing but blanks: it would leave a commit without a message. */
export const blankReword = (steps: EditStep[]) => steps.some((s) => s.verb === 'reword' && fieldText(s).trim() === '');

/**
 * The steps as sent. A reword whose field still shows the commit's own
 * message sends null, which keeps that message exactly; an edited one sends
 * its text with one final line feed. Other steps carry a typed message if
 * there is one (the rewrite only uses it for a reword).
 */
export function toInputs(steps: EditStep[]): RewriteStepInput[] {
  return steps.map((s) => {
    const typed = s.message !== undefined && s.message !== s.original ? `${s.message.trimEnd()}\n` : null;
    return { verb: s.verb, commit: s.commit, message: typed };
  });
}
