// The one open dialog of the App: prompts, confirmations, the plain dialogs
// and the dialogs of the other views, each wired to what confirming runs.
import { Fragment, type ReactNode } from 'react';
import type { UndoableDto } from '../../api';
import type { AbsorbPlanDto, BranchDto, RewriteStepDto, RewriteStepInput } from '../../generated/commands';
import { finishedBranches, type AppController, type AppState, type DialogState } from '../../state/app';
import {
  addRemoteNamed,
  addWorktreeFor,
  cloneInto,
  createBranchNamed,
  deleteBranchNamed,
  deleteFinishedBranches,
  goToRevision,
  ignoreWith,
  mergeInto,
  renameBranchTo,
  renameRemoteTo,
  restack,
  stashAndRestack,
  stashAndSwitch,
  suggestedRemoteName,
  undoMove,
  untrackAndIgnore,
} from '../../state/actions';
import { ConfirmDialog, Dialog, PromptDialog } from '../../ui/primitives';
import { AbsorbDialog } from './AbsorbDialog';
import { FinishedDialog } from './FinishedDialog';
import { IdentityDialog } from './IdentityDialog';
import { IgnoreDialog } from './IgnoreDialog';
import { ResetDialog, type ResetMode } from './ResetDialog';
import { RewriteDialog } from './RewriteDialog';
import { SettingsDialog } from './SettingsDialog';
import { KeyboardDialog } from './ShortcutsDialog';
import { UndoDialog } from './UndoDialog';
import './dialogs.css';

/** How many blocking files the "blocked" dialog lists before "and {n} more". */
export const BLOCKED_SHOWN = 10;

interface Props {
  state: AppState;
  controller: AppController;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The path the open repository's commands take (the host draws repository dialogs only while one is open). */
const pathOf = (s: AppState): string => s.repo?.path ?? '';

export function DialogHost({ state: s, controller: c }: Props) {
  const d = s.dialog;
  if (!d) return null;
  // Until a repository is open only the clone prompt is drawn; any other kind stays set.
  if (!s.repo && d.kind !== 'clone') return null;
  // Closing is for this dialog only: a prompt that opened the next one keeps it.
  const close = () => {
    if (c.getState().dialog === d) c.openDialog(null);
  };
  // Each opened dialog starts afresh, even where it replaced one drawn the same way.
  return <Fragment key={dialogKey(d)}>{dialogFor(d, s, c, close)}</Fragment>;
}

const keys = new WeakMap<DialogState, number>();
let lastKey = 0;
function dialogKey(d: DialogState): number {
  let k = keys.get(d);
  if (k === undefined) keys.set(d, (k = ++lastKey));
  return k;
}

function dialogFor(d: DialogState, s: AppState, c: AppController, close: () => void): ReactNode {
  const busy = s.busy;
  const run = (work: () => Promise<unknown>, success?: string) => void c.runAction(work, success);
  const path = pathOf(s);
  const trunk = s.stackModel?.trunk ?? null;
  switch (d.kind) {
    // ------------------------------------------------------------ prompts
    case 'clone':
      return (
        <PromptDialog title="Clone a repository" label="URL" placeholder="https://github.com/owner/repository.git"
          confirmLabel="Choose a folder…" busy={busy} onClose={close}
          onSubmit={(url) => {
            close();
            void cloneInto(c, url);
          }} />
      );
    case 'add-remote':
      return (
        <PromptDialog title="Add a remote" label="URL" placeholder="git@github.com:owner/repository.git"
          confirmLabel="Next: name it" busy={busy} onClose={close}
          onSubmit={(url) => c.openDialog({ kind: 'name-remote', url })} />
      );
    case 'name-remote':
      return (
        <PromptDialog title="Name the remote" label="Name" placeholder="upstream" initial={suggestedRemoteName(s.remoteList)}
          confirmLabel="Add" busy={busy} onClose={close}
          onSubmit={(name) => {
            close();
            void addRemoteNamed(c, name, text(d.url));
          }} />
      );
    case 'rename-remote': {
      const remote = text(d.remote);
      return (
        <PromptDialog title={`Rename ${remote}`} label="New name" initial={remote} confirmLabel="Rename" busy={busy} onClose={close}
          onSubmit={(to) => {
            close();
            void renameRemoteTo(c, remote, to);
          }} />
      );
    }
    case 'remote-url': {
      const remote = text(d.remote);
      return (
        <PromptDialog title={`Change the URL of ${remote}`} label="URL" initial={s.remoteList.find((r) => r.name === remote)?.url ?? ''}
          confirmLabel="Save" busy={busy} onClose={close}
          onSubmit={(url) => {
            close();
            run(() => c.api.set_remote_url({ path, name: remote, url }), `${remote} now points at ${url}`);
          }} />
      );
    }
    case 'goto':
      return (
        <PromptDialog title="Go to commit" label="Revision" placeholder="4044ae1, v0.1.0, main, HEAD~3" confirmLabel="Go" busy={busy}
          onClose={close}
          onSubmit={(rev) => {
            close();
            void goToRevision(c, rev);
          }} />
      );
    case 'tag': {
      const rev = text(d.rev);
      return (
        <PromptDialog title={`Tag ${rev.slice(0, 8)}`} label="Name" placeholder="v1.2.0" confirmLabel="Tag" busy={busy} onClose={close}
          onSubmit={(name) => {
            close();
            run(() => c.api.create_tag({ path, name, rev, message: null }), `Tagged ${name}`);
          }} />
      );
    }
    case 'worktree':
      return (
        <PromptDialog title="New worktree" label="Branch" placeholder="feat/review" confirmLabel="Choose a folder…" busy={busy}
          onClose={close}
          onSubmit={(branch) => {
            close();
            void addWorktreeFor(c, branch);
          }} />
      );
    case 'new-branch': {
      const at = typeof d.at === 'string' && d.at ? d.at : null;
      return (
        <PromptDialog title={at ? `New branch at ${at.slice(0, 7)}` : 'New branch'} label="Name" placeholder="fix/the-thing"
          confirmLabel="Create and switch" busy={busy} onClose={close}
          onSubmit={(name) => {
            close();
            void createBranchNamed(c, name, at);
          }} />
      );
    }
    case 'rename-branch': {
      const branch = text(d.branch);
      return (
        <PromptDialog title={`Rename ${branch}`} label="New name" initial={branch} confirmLabel="Rename" busy={busy} onClose={close}
          onSubmit={(to) => {
            close();
            void renameBranchTo(c, branch, to);
          }} />
      );
    }

    // ------------------------------------------------------------ confirmations
    case 'remove-remote': {
      const remote = text(d.remote);
      return (
        <ConfirmDialog title={`Remove ${remote}?`} confirmLabel="Remove" danger busy={busy} onClose={close}
          body="Its remote-tracking branches go with it. Nothing local is touched, and nothing on the server is either."
          onConfirm={() => {
            close();
            run(() => c.api.remove_remote({ path, name: remote }), `Removed ${remote}`);
          }} />
      );
    }
    case 'discard': {
      const file = text(d.file);
      return (
        <ConfirmDialog title={`Discard changes to ${file}?`} confirmLabel="Discard" danger busy={busy} onClose={close}
          body="The file goes back to what it was at the last commit. This is the one thing here with no reflog entry to find it in again."
          onConfirm={() => {
            close();
            run(() => c.api.discard({ path, file }), `Discarded ${file}`);
          }} />
      );
    }
    case 'untrack': {
      const file = text(d.file);
      return (
        <ConfirmDialog title={`${file} is tracked by git`} confirmLabel="Stop tracking and ignore" busy={busy} onClose={close}
          body={
            <>
              <p>
                An ignore rule does nothing for a file git is already following — it keeps appearing however many rules you add. git has
                to stop tracking it first.
              </p>
              <p className="muted">
                The file stays on disk. It becomes a deletion to commit, so everybody else stops getting it too — which is usually the
                point.
              </p>
            </>
          }
          onConfirm={() => {
            close();
            void untrackAndIgnore(c, file, text(d.pattern));
          }} />
      );
    }
    case 'delete-branch': {
      const branch = text(d.branch);
      const safe = d.safe === true;
      const trunkName = trunk ?? 'the trunk';
      return (
        <ConfirmDialog title={`Delete ${branch}?`} confirmLabel={safe ? 'Delete' : 'Delete anyway'} danger={!safe} busy={busy}
          onClose={close}
          body={
            safe ? (
              <p>
                Its work is already on <strong>{trunkName}</strong>, so nothing is lost.
              </p>
            ) : (
              <p>
                This branch has work that is <strong>not</strong> on {trunkName}. Deleting it leaves those commits unreachable — only the
                reflog will know where they were.
              </p>
            )
          }
          onConfirm={() => {
            close();
            void deleteBranchNamed(c, branch, safe);
          }} />
      );
    }

    // ------------------------------------------------------------ plain dialogs
    case 'drop': {
      const dragged = text(d.dragged);
      const onto = text(d.onto);
      return (
        <Dialog title="Two branches" onClose={close}>
          <div className="dialog-body">
            <p>
              You dropped <strong>{dragged}</strong> onto <strong>{onto}</strong>.
            </p>
            <div className="choices">
              <button type="button" className="choice" disabled={busy}
                onClick={() => {
                  close();
                  void mergeInto(c, dragged, onto);
                }}>
                <span className="choice-text">
                  <span className="choice-label">{`Merge ${dragged} into ${onto}`}</span>
                  <span className="choice-what">{`Switches to ${onto} and brings the other branch in. Adds a commit; neither history is rewritten.`}</span>
                </span>
              </button>
              <button type="button" className="choice" disabled={busy}
                onClick={() => {
                  close();
                  void restack(c, dragged, onto, null, `Rebased ${dragged} onto ${onto}`);
                }}>
                <span className="choice-text">
                  <span className="choice-label">{`Rebase ${dragged} onto ${onto}`}</span>
                  <span className="choice-what">{`Replays ${dragged}'s own commits on top of ${onto}. Rewrites ${dragged}, so anybody who has pulled it has history you no longer have.`}</span>
                </span>
              </button>
            </div>
          </div>
          <div className="dialog-actions">
            <button type="button" className="button" onClick={close}>
              Cancel
            </button>
          </div>
        </Dialog>
      );
    }
    case 'restack-dirty': {
      const branch = text(d.branch);
      const parent = text(d.parent);
      const from = typeof d.from === 'string' ? d.from : null;
      return (
        <Dialog title="Uncommitted changes" onClose={close}>
          <div className="dialog-body">
            <p>
              Restacking <strong>{branch}</strong> onto <strong>{parent}</strong> replays its commits, and your uncommitted work would be
              carried into that. Nothing has been touched.
            </p>
            <p>
              Velmor can put the work aside, restack, and give it back. If it will not go back cleanly onto the replayed commits it stays
              in the stash and you will be told — nothing is lost either way.
            </p>
          </div>
          <div className="dialog-actions">
            <button type="button" className="button" onClick={close}>
              Leave it
            </button>
            <button type="button" className="button button-primary" disabled={busy} onClick={() => void stashAndRestack(c, branch, parent, from)}>
              Stash and restack
            </button>
          </div>
        </Dialog>
      );
    }
    case 'blocked': {
      const branch = text(d.branch);
      const files = Array.isArray(d.files) ? (d.files as string[]) : [];
      const more = files.length - BLOCKED_SHOWN;
      return (
        <Dialog title="Changes in the way" onClose={close}>
          <div className="dialog-body">
            <p>
              Nothing has moved. These changes are on files that <strong>{branch}</strong> also changes, so switching would overwrite{' '}
              {files.length > 1 ? 'them' : 'it'}.
            </p>
            <ul className="blocked-files mono">
              {files.slice(0, BLOCKED_SHOWN).map((f) => (
                <li key={f}>{f}</li>
              ))}
              {more > 0 && <li className="muted">{`and ${more} more`}</li>}
            </ul>
            <p>Everything else you have uncommitted comes along either way — only these are in the way.</p>
          </div>
          <div className="dialog-actions">
            <button type="button" className="button" onClick={close}>
              Stay here
            </button>
            <button type="button" className="button button-primary" disabled={busy} onClick={() => void stashAndSwitch(c, branch)}>
              Stash them and switch
            </button>
          </div>
        </Dialog>
      );
    }

    // ------------------------------------------------------------ the views' dialogs
    case 'absorb':
      return (
        <AbsorbDialog plan={d.plan as AbsorbPlanDto} busy={busy} onCancel={close}
          onConfirm={() =>
            void c
              .runAction(() => c.api.absorb_apply({ path }), 'Fixups written — fold them in with an autosquash rebase')
              .then((ok) => ok && close())
          } />
      );
    case 'rewrite':
      return (
        <RewriteDialog steps={d.steps as RewriteStepDto[]} busy={busy} onCancel={close}
          onApply={(steps: RewriteStepInput[]) =>
            void c.runAction(async () => {
              await c.api.rewrite_apply({ path, steps });
              close();
            }, 'History rewritten')
          } />
      );
    case 'reset':
      return (
        <ResetDialog branch={s.repo?.head ?? 'HEAD'} rev={text(d.rev)} busy={busy} onClose={close}
          changed={s.entries.filter((e) => e.staged || (e.unstaged && e.unstaged !== 'untracked')).length}
          onReset={(mode: ResetMode) => run(() => c.api.reset_to({ path, rev: text(d.rev), mode }), 'Branch reset')} />
      );
    case 'shortcuts':
      return <KeyboardDialog onClose={close} />;
    case 'undo': {
      const shown = d.undoable as UndoableDto | null;
      if (!shown) return null;
      // The dirty flag follows the working tree while the dialog is open.
      const live = s.undoRecord;
      const same = live && live.branch === shown.branch && live.from === shown.from && live.to === shown.to;
      const undoable = same ? { ...shown, dirty: live.dirty } : shown;
      return <UndoDialog undoable={undoable} busy={busy} onClose={close} onUndo={(keep) => void undoMove(c, shown, keep)} />;
    }
    case 'identity':
      return (
        <IdentityDialog identity={s.identityRecord} busy={busy} onClose={close}
          onSave={(name, email) => run(() => c.api.set_identity({ path, name, email }), 'Identity set for this repository')}
          onClear={() => run(() => c.api.clear_identity({ path }), 'Back to your global identity')} />
      );
    case 'settings':
      return (
        <SettingsDialog path={s.repo?.path ?? null} identity={s.identityRecord} busy={busy} theme={s.theme} onTheme={c.setTheme}
          diffOptions={s.diffOptions} onDiffOptions={c.setDiffOptions} texture={s.texture} onTexture={c.setTexture}
          onSaveIdentity={(name, email) => run(() => c.api.set_identity({ path, name, email }), 'Identity set for this repository')}
          onClearIdentity={() => run(() => c.api.clear_identity({ path }), 'Back to your global identity')}
          onOpenRepository={(p) => {
            close();
            void c.openInTab(p);
          }}
          onClose={close} />
      );
    case 'finished':
      return (
        <FinishedDialog branches={finishedBranches(s.stackModel, s.repo?.head ?? null)} busy={busy} onClose={close}
          onConfirm={(chosen: BranchDto[]) => void deleteFinishedBranches(c, chosen)} />
      );
    case 'ignore':
      return (
        <IgnoreDialog path={path} file={text(d.file)} busy={busy} onClose={close}
          onConfirm={(pattern, destination) => void ignoreWith(c, pattern, destination)} />
      );
    default:
      return null;
  }
}
