import { createRoot } from 'react-dom/client';

export async function bootstrap(el: HTMLElement | null): Promise<void> {
  if (!el) return;
  createRoot(el).render(<div>Velmor</div>);
}
