// The day's automatic backup: asked for once when the frame opens with a writable session.
// The backend decides whether one is due (switched on, none made today) and writes it; a
// failure (e.g. the folder is gone) comes back as the client's error notification.
import { api } from '../api';

export function requestDailyBackup(): void {
  api.post('/backup/auto').catch(() => {});
}
