// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { backupPasswordError, downloadUrl, momentText } from './backup';

describe('backup forms', () => {
  it.each([
    ['kurz', 'kurz', 'Das Passwort muss mindestens 8 Zeichen haben.'],
    ['kurz', 'anders', 'Das Passwort muss mindestens 8 Zeichen haben.'],
    ['lang-genug', 'lang-genuG', 'Die Passwörter stimmen nicht überein.'],
    ['lang-genug', 'lang-genug', '']
  ])('password %s / %s', (password, repeat, message) => {
    expect(backupPasswordError(password, repeat)).toBe(message);
  });

  it('addresses the download and writes the moment the German way', () => {
    expect(downloadUrl('http://127.0.0.1:4', 'a/b')).toBe('http://127.0.0.1:4/api/backup/download/a%2Fb');
    expect(momentText('2026-12-15T10:42:00Z')).toMatch(/^15\.12\.2026, \d\d:42$/);
    expect(momentText(null)).toBe('');
  });
});
