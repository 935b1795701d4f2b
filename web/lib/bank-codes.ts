// Error codes of bank work (ours and the bank's four-digit return codes) as German
// sentences for the user. The code itself stays in the job's protocol.

const MEANINGS: Record<string, string> = {
  wrong_pin: 'PIN falsch',
  locked: 'Zugang gesperrt',
  wrong_tan: 'TAN falsch',
  dialog_aborted: 'Die Bank hat den Vorgang abgebrochen',
  product_unregistered: 'Produktregistrierung abgelehnt',
  product_missing: 'Produktregistrierung fehlt',
  unsupported: 'Von der Bank nicht unterstützt',
  url_missing: 'Server-Adresse fehlt',
  url_invalid: 'Server-Adresse ungültig',
  url_insecure: 'Server-Adresse nicht sicher',
  unreachable: 'Bank nicht erreichbar',
  tls: 'Sichere Verbindung zur Bank fehlgeschlagen',
  refused: 'Von der Bank abgelehnt',
  invalid_client: 'Zugangsdaten abgelehnt',
  vop_missing: 'Empfänger-Prüfung ohne Antwort',
  vop_timeout: 'Empfänger-Prüfung ohne Ergebnis',
  lead_time: 'Ausführungsdatum nicht möglich',
  invalid_order: 'Auftrag unvollständig oder ungültig',
  bad_amount: 'Betrag ungültig',
  blz_missing: 'BLZ fehlt',
  login_missing: 'Anmeldename fehlt',
  pin_missing: 'PIN fehlt',
  timeout: 'Keine Antwort der Bank',
  connection_lost: 'Verbindung zur Bank abgebrochen',
  bad_reply: 'Antwort der Bank beschädigt',
  incomplete_reply: 'Antwort der Bank unvollständig',
  reply_too_large: 'Antwort der Bank zu groß',
  rate_limited: 'Zu viele Anfragen',
  status_unknown: 'Status unbekannt',
  cancelled: 'Abgebrochen',
  internal: 'Interner Fehler'
};

/** The heading of an error: the code's German meaning, "Fehler der Bank" for the bank's own
 * codes, "Fehler" for none or an unknown code (never the raw code). */
export function errorHeading(code: string | null | undefined): string {
  if (!code) return 'Fehler';
  const known = MEANINGS[code];
  if (known) return known;
  if (/^9\d{3}$/.test(code)) return 'Von der Bank abgelehnt';
  if (/^\d{4}$/.test(code)) return 'Meldung der Bank';
  return 'Fehler';
}

/** "Heading: message", or the heading alone when there is no message (never a dangling colon). */
export function errorLine(code: string | null | undefined, message: string | null | undefined): { heading: string; text: string } {
  const text = (message ?? '').trim();
  return { heading: errorHeading(code), text };
}
