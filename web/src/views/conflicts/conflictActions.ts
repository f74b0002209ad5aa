// What the conflicts view's callbacks run, through the App's action runner.
import type { AppController } from '../../state/app';
import type { ConflictDto } from '../../generated/commands';
import type { ConflictsViewProps, ResolveSide } from './ConflictsView';

type Callbacks = Pick<ConflictsViewProps, 'onResolve' | 'onResolveRegions' | 'onAbort' | 'onFinish' | 'onContinue' | 'onSkip'>;

/** Re-reads the repository record after an operation moved HEAD. */
async function storeRepo(c: AppController, path: string): Promise<void> {
  const rec = await c.api.open_repository({ path });
  c.set({ repo: rec });
}

/** The callbacks for the conflict state of the open repository; `operation` decides which exist. */
export function conflictCallbacks(c: AppController, operation: string): Callbacks {
  const path = () => c.getState().repo?.path ?? '';
  const patching = operation === 'apply-patch';
  const callbacks: Callbacks = {
    onResolve: (file: ConflictDto, side: ResolveSide) =>
      void c.runAction(() => c.api.resolve_conflict({ path: path(), file: file.path, side })),
    onResolveRegions: (file: ConflictDto, content: string) =>
      void c.runAction(() => c.api.resolve_regions({ path: path(), file: file.path, content }), `${file.path} resolved`),
    onAbort: () =>
      void c.runAction(async () => {
        const p = path();
        if (patching) await c.api.abort_patching({ path: p });
        else await c.api.abort_operation({ path: p });
        await storeRepo(c, p);
      }, `Aborted the ${operation}`),
    onFinish: (message: string) => void c.runAction(() => c.api.commit_merge({ path: path(), message }), 'Merge committed'),
  };
  if (patching) {
    callbacks.onContinue = () => {
      let stopped: string | null = null;
      void c
        .runAction(async () => {
          const p = path();
          const r = await c.api.continue_patching({ path: p });
          stopped = r.state === 'conflicted' ? r.detail : null;
          await storeRepo(c, p);
        })
        .then((ok) => {
          if (!ok) return;
          if (stopped === null) c.push('success', 'The series is applied');
          // With nothing new to resolve, git would not go on: its reason says why.
          else if ((c.getState().conflictState?.files.length ?? 0) > 0) c.push('info', 'The next patch conflicts too — resolve it below');
          else c.push('danger', stopped === '' ? 'git did not go on with the series' : `git did not go on with the series: ${stopped}`);
        });
    };
    callbacks.onSkip = () =>
      void c.runAction(async () => {
        const p = path();
        await c.api.skip_patch({ path: p });
        await storeRepo(c, p);
      }, 'Skipped that patch');
  }
  return callbacks;
}
