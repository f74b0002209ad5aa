// Page start: read the session, then mount the root.
import { createRoot } from 'react-dom/client';
import { api } from './api';
import { listen } from './shell';
import { App } from './App';
import { AppController } from './state/app';
import { AppContext } from './state/context';
import { Session } from './state/session';
import { pickFolder } from './state/actions';
import { ToastHost } from './ui/primitives';
import { ContextMenuHost } from './views/menus/ContextMenuHost';
import { UpdateWatcher } from './views/update/UpdateWatcher';

export async function bootstrap(el: HTMLElement | null): Promise<AppController | null> {
  const session = new Session(api);
  await session.load();
  if (!el) return null;
  const controller = new AppController({ api, session, push: () => {}, listen, pickFolder });
  controller.readPreferences();
  createRoot(el).render(
    <ToastHost>
      <AppContext.Provider value={controller}>
        <ContextMenuHost>
          <App />
        </ContextMenuHost>
      </AppContext.Provider>
      <UpdateWatcher />
    </ToastHost>,
  );
  return controller;
}
