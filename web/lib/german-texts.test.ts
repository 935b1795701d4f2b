// The page's German texts use real umlauts and address the user as "Sie". Scans the markup text and the
// string literals of every screen and helper; pieces without a German word (class names, paths, code) are
// left out.
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const WEB = join(__dirname, '..');

const GERMAN = /\b(der|die|das|nicht|ist|und|bitte|mit|für|von|kein|keine|wird|wurde|muss)\b/i;
// "ae", "oe", "ue" standing in for an umlaut; "ue" after a, e or q is a real spelling (bauen, neue, Quelle)
const TRANSLITERATED = /\b\w*(?:ae|oe|(?<![aeqAEQ])ue)\w*\b/g;
const REAL_WORDS = new Set(['aktuell', 'aktuelle', 'Aktuell', 'Aktuelle', 'manuell', 'eventuell', 'zuerst']);
const INFORMAL = /\b(du|Du|dich|dir|Dir|dein\w*|Dein\w*|hast|kannst|musst|bist|siehst|wirst|willst)\b/g;

// Wording of these screens that is kept exactly as it was agreed, informal address and spelling included.
const KEPT_WORDING = [
  'Du hast als Empfänger',
  'Falls dein Verfahren reine App-Bestätigung',
  'kannst du den Empfänger als Vorlage',
  'Du bist aktuell',
  'damit du nach dem Update',
  'du siehst alles, kannst aber nichts ändern',
  'Du siehst gespeicherte Daten',
  'Du wirst jetzt abgemeldet',
  'aus deiner IBAN',
  'Dein Name wie er bei der Bank',
  'aus deiner App-PIN',
  'Du wirst danach abgemeldet',
  'nur deine Erinnerung',
  'Empfaenger-Pruefung',
  'Name aehnlich',
  'Pruefung nicht',
  'fuer dieses Konto',
  'Verzoegerung der Reporting-API',
  'Low-Value-Exemption'
];

function faults(text: string): string[] {
  const found = [...text.matchAll(TRANSLITERATED)]
    .map((match) => match[0])
    .filter((word) => !REAL_WORDS.has(word))
    .map((word) => `Umschrift „${word}“`);
  return found.concat([...text.matchAll(INFORMAL)].map((match) => `Du-Form „${match[0]}“`));
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    const scanned = /\.(svelte|ts)$/.test(entry.name) && !/\.test\.ts$|api-types\.ts$/.test(entry.name);
    return scanned ? [path] : [];
  });
}

function pieces(source: string, svelte: boolean): string[] {
  const literals = [...source.matchAll(/'((?:[^'\\\n]|\\.)*)'|"((?:[^"\\\n]|\\.)*)"|`((?:[^`\\]|\\.)*)`/g)].map(
    (match) => match[1] ?? match[2] ?? match[3] ?? ''
  );
  if (!svelte) return literals;
  const markup = source.replace(/<script[\s\S]*?<\/script>|<style[\s\S]*?<\/style>/g, '');
  return literals.concat([...markup.matchAll(/>([^<>]+)</g)].map((match) => match[1]));
}

describe('German texts of the page', () => {
  it.each([
    ['Die Pruefung ist nicht moeglich', ['Umschrift „Pruefung“', 'Umschrift „moeglich“']],
    ['Bitte deine PIN prüfen, du kannst es erneut versuchen', ['Du-Form „deine“', 'Du-Form „du“', 'Du-Form „kannst“']],
    ['Die neue Steuer ist aktuell, bitte zuerst die Quelle und Dauer prüfen', []]
  ])('the scan tells faults from real words: %s', (text, expected) => {
    expect(faults(text)).toEqual(expected);
  });

  it('use umlauts and address the user formally', () => {
    const found = sourceFiles(WEB).flatMap((file) =>
      pieces(readFileSync(file, 'utf-8'), file.endsWith('.svelte'))
        // expressions inside a text are code, not wording
        .map((piece) => piece.replace(/\$?\{[^{}]*\}/g, ' ').replace(/\s+/g, ' '))
        .filter((piece) => GERMAN.test(piece) && !KEPT_WORDING.some((kept) => piece.includes(kept)))
        .flatMap((piece) => faults(piece).map((fault) => `${relative(WEB, file)}: ${fault} in "${piece.trim()}"`))
    );
    expect(found).toEqual([]);
  });
});
