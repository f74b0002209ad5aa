// The main area in the pulls mode: the review view of the open request, or
// the list of requests.
import { useEffect } from 'react';
import type { AppController, AppState } from '../../state/app';
import type { Actions } from '../../state/actions';
import { PullRequestsPanel } from './PullRequestsPanel';
import { ReviewView } from './ReviewView';
import { openRequestPage, watchOpenPull } from './pulls';

interface Props {
  state: AppState;
  controller: AppController;
  actions: Actions;
}

export function PullsRegion({ state: s, controller: c, actions }: Props) {
  useEffect(() => watchOpenPull(c), [c]);
  const open = (url: string) => void openRequestPage(c, url);
  if (s.openPull && s.repo) {
    return <ReviewView repoPath={s.repo.path} pull={s.openPull} onBack={() => c.set({ openPull: null })} onOpenWeb={open} api={c.api} />;
  }
  return (
    <PullRequestsPanel
      pulls={s.pullList}
      remote={s.remoteList[0] ?? null}
      localBranches={s.stackModel?.branches.map((b) => b.name) ?? []}
      error={s.pullsError}
      busy={s.busy}
      onOpen={open}
      onCheckout={(branch) => void actions.checkout(branch)}
      onReview={(pull) => c.set({ openPull: pull })}
      onRefresh={() => void c.loadPulls()}
    />
  );
}
