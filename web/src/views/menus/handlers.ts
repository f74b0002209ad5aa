// The handlers the menus call, as the App's action table gives them; where the
// table has no entry of that name yet, the plain form here runs instead.
import type { Actions } from '../../state/actions';
import type { AppController } from '../../state/app';
import { lastPathComponent } from '../../lib/format';
import { openUrl } from '../../shell';
import { pickFolder } from '../../state/actions';
import type { ContextHandlers } from './items';

type Fn = (...args: never[]) => unknown;

async function copyText(c: AppController, text: string, toast: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    c.push('success', toast);
  } catch {
    c.push('info', text);
  }
}

/** Runs one command on the open repository through the action runner. */
function run(c: AppController, work: (path: string) => Promise<unknown>, success?: string): void {
  void c.runAction(async () => {
    const repo = c.getState().repo;
    if (repo) await work(repo.path);
  }, success);
}

export function menuHandlers(c: AppController, actions: Actions): ContextHandlers {
  const plain: ContextHandlers = {
    checkoutCommit: (id) =>
      run(c, async (path) => {
        await c.api.checkout_commit({ path, rev: id });
        c.set({ repo: await c.api.open_repository({ path }) });
      }, `Checked out ${id.slice(0, 7)}`),
    branchFrom: (id) => c.openDialog({ kind: 'new-branch', at: id }),
    tagAt: (id) => c.openDialog({ kind: 'tag', rev: id }),
    resetToAt: (id) => c.openDialog({ kind: 'reset', rev: id }),
    cherryPickAt: (id) => run(c, (path) => c.api.cherry_pick({ path, rev: id }), 'Cherry-picked'),
    revertAt: (id) => run(c, (path) => c.api.revert({ path, rev: id }), 'Reverted'),
    compareWith: (id) => c.startCompare(id, c.getState().repo?.head ?? 'HEAD'),
    exportPatchAt: (id) =>
      void (async () => {
        const into = await pickFolder('Save the patch into').catch(() => null);
        if (!into) return;
        let file = '';
        const ok = await c.runAction(async () => {
          const repo = c.getState().repo;
          if (!repo) return;
          const written = await c.api.export_patches({ path: repo.path, commits: [id], into });
          file = lastPathComponent(written[0]?.path ?? '');
        });
        if (ok) c.push('success', `Wrote ${file}`);
      })(),
    copy: (text, toast) => void copyText(c, text, toast),
    checkout: (b) => run(c, async (path) => {
      const r = await c.api.checkout({ path, branch: b });
      if (r.blocked.length > 0) c.openDialog({ kind: 'blocked', branch: b, files: r.blocked });
      else await c.afterSwitch(b);
    }),
    merge: (b) => run(c, (path) => c.api.merge({ path, branch: b }), `Merged ${b}`),
    mergeIntoTrunk: (b) => {
      const trunk = c.getState().stackModel?.trunk;
      if (!trunk) return;
      run(c, async (path) => {
        const r = await c.api.checkout({ path, branch: trunk });
        if (r.blocked.length > 0) {
          c.openDialog({ kind: 'blocked', branch: trunk, files: r.blocked });
          return;
        }
        await c.afterSwitch(trunk);
        await c.api.merge({ path, branch: b });
      });
    },
    restack: (branch, parent, from) => run(c, (path) => c.api.restack({ path, branch, parent, from }), `Restacked ${branch} onto ${parent}`),
    pushBranch: (branch, force) =>
      run(c, (path) => c.api.push({ path, branch, force: force ?? null, remote: null }), force ? 'Force-pushed' : 'Pushed'),
    pullBranch: () => run(c, (path) => c.api.pull({ path, remote: null })),
    openChangeRequest: (branch) =>
      void (async () => {
        const repo = c.getState().repo;
        if (!repo) return;
        const url = await c.api.change_request_url({ path: repo.path, branch }).catch(() => null);
        if (!url) {
          c.push('info', 'This remote has no change-request page Velmor knows about.');
          return;
        }
        await openUrl(url).catch(() => c.push('info', url));
      })(),
    renameBranch: (b) => c.openDialog({ kind: 'rename-branch', branch: b }),
    deleteBranch: (b) => {
      const st = c.getState().stackModel?.branches.find((x) => x.name === b)?.state;
      c.openDialog({ kind: 'delete-branch', branch: b, safe: st === 'landed' || st === 'squashed' });
    },
    track: (remote, name) =>
      run(c, async (path) => {
        const local = await c.api.track_remote_branch({ path, remote, name, local: null });
        await c.api.checkout({ path, branch: local });
        await c.afterSwitch(local);
      }, `On ${name}, tracking ${remote}/${name}`),
    selectCommit: (id) => c.set({ mode: 'history', openFile: null, selectedCommit: id }),
    deleteTag: (name) => run(c, (path) => c.api.delete_tag({ path, name }), `Deleted ${name}`),
    applyStash: (index) => run(c, (path) => c.api.stash_apply({ path, index }), 'Stash applied, and kept'),
    popStash: (index) => run(c, (path) => c.api.stash_pop({ path, index }), 'Stash restored'),
    dropStash: (index) => run(c, (path) => c.api.stash_drop({ path, index }), 'Stash discarded'),
    openWorktree: (path) => void c.openInTab(path),
    removeWorktree: (name) => run(c, (path) => c.api.remove_worktree({ path, name, force: false }), `Removed ${name}`),
    updateSubmodule: (name) => run(c, (path) => c.api.update_submodule({ path, name }), `${name} updated`),
    openPath: (sub) => {
      const repo = c.getState().repo;
      if (repo) void c.openInTab(`${repo.path.replace(/\/+$/, '')}/${sub}`);
    },
    showFilePane: (pane) => c.set({ filePane: pane }),
    stageFile: (file) => run(c, (path) => c.api.stage({ path, file })),
    unstageFile: (file) => run(c, (path) => c.api.unstage({ path, file })),
    ignore: (file) => c.openDialog({ kind: 'ignore', file }),
    ignoreOther: (file) => c.openDialog({ kind: 'ignore', file }),
    discardFile: (file) => c.openDialog({ kind: 'discard', file }),
  };
  const table = actions as unknown as Record<string, Fn | undefined>;
  const out = { ...plain } as unknown as Record<string, Fn>;
  for (const key of Object.keys(plain)) {
    const own = table[key];
    if (typeof own === 'function') out[key] = own;
  }
  return out as unknown as ContextHandlers;
}
