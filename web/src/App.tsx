// The root component: owns the repository state through its controller and
// draws the welcome screen or the main view.
import { useEffect, useMemo } from 'react';
import { useAppState, useController } from './state/context';
import { buildActions, buildContextHandlers } from './state/actions';
import { useToast } from './ui/primitives';
import { DialogHost } from './views/dialogs/DialogHost';
import { Welcome } from './views/Welcome';
import { MainView } from './views/layout/MainView';
import { isTypingTarget, keyCommand } from './state/keys';
import { runKeyCommand, runMenu } from './state/input';
import { listen } from './shell';

export function App() {
  const c = useController();
  const s = useAppState();
  const push = useToast();
  useEffect(() => c.setPush(push), [c, push]);
  useEffect(() => {
    void c.startup();
  }, [c]);
  const actions = useMemo(() => buildActions(c), [c]);
  const contextHandlers = useMemo(() => buildContextHandlers(c, actions), [c, actions]);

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
        texture={s.texture}
      >
        {s.dialog?.kind === 'clone' && <DialogHost state={s} controller={c} />}
      </Welcome>
    );
  }
  return (
    <MainView
      state={s}
      controller={c}
      actions={actions}
      contextHandlers={contextHandlers}
      dialog={<DialogHost state={s} controller={c} />}
    />
  );
}
