// The root component: owns the repository state through its controller and
// draws the welcome screen or the main view.
import { useEffect, useMemo } from 'react';
import { useAppState, useController } from './state/context';
import { buildActions, cloneInto } from './state/actions';
import { useToast, PromptDialog } from './ui/primitives';
import { Welcome } from './views/Welcome';
import { MainView } from './views/layout/MainView';
import type { AppController, AppState } from './state/app';
import { isTypingTarget, keyCommand } from './state/keys';
import { runKeyCommand, runMenu } from './state/input';
import { listen } from './shell';

function DialogHost({ state: s, controller: c }: { state: AppState; controller: AppController }) {
  const d = s.dialog;
  if (!d) return null;
  const close = () => c.openDialog(null);
  switch (d.kind) {
    case 'clone':
      return (
        <PromptDialog
          title="Clone a repository"
          label="URL"
          placeholder="https://github.com/owner/repository.git"
          confirmLabel="Choose a folder…"
          busy={s.busy}
          onSubmit={(url) => {
            close();
            void cloneInto(c, url);
          }}
          onClose={close}
        />
      );
    default:
      return null;
  }
}

export function App() {
  const c = useController();
  const s = useAppState();
  const push = useToast();
  useEffect(() => c.setPush(push), [c, push]);
  useEffect(() => {
    void c.startup();
  }, [c]);
  const actions = useMemo(() => buildActions(c), [c]);

  // Keys anywhere in the window, and the native menu's choices.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const st = c.getState();
      const cmd = keyCommand(
        { key: e.key, ctrlKey: e.ctrlKey, metaKey: e.metaKey, altKey: e.altKey, shiftKey: e.shiftKey, typing: isTypingTarget(e.target), code: e.code } as Parameters<typeof keyCommand>[0],
        { tabCount: st.tabs.length, activeTab: st.activeTab, openFile: st.openFile !== null, searchOpen: st.searchQuery !== null },
      );
      if (cmd && runKeyCommand(c, actions, cmd)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    let off: (() => void) | null = null;
    let gone = false;
    listen<string>('menu', (id) => runMenu(c, actions, String(id))).then(
      (stop) => (gone ? stop() : (off = stop)),
      () => {},
    );
    return () => {
      gone = true;
      window.removeEventListener('keydown', onKey);
      off?.();
    };
  }, [c, actions]);

  if (!s.repo && s.tabs.length === 0) {
    return (
      <Welcome
        busy={s.busy}
        recents={s.recents}
        onOpen={actions.open}
        onClone={actions.clone}
        onOpenRecent={(p) => void c.openInTab(p)}
        onTogglePin={c.togglePin}
        onForget={c.forgetRecent}
      >
        {s.dialog?.kind === 'clone' && <DialogHost state={s} controller={c} />}
      </Welcome>
    );
  }
  return <MainView state={s} controller={c} actions={actions} dialog={<DialogHost state={s} controller={c} />} />;
}
