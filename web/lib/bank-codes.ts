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
  tan_method: 'TAN-Verfahren nicht verfügbar',
  redirect: 'Bank leitet auf eine andere Adresse um',
  http_status: 'Fehlerhafte Antwort des Bank-Servers',
  no_session: 'Keine Verbindung zur Bank',
  tan_timeout: 'Freigabe nicht rechtzeitig erteilt',
  unconfirmed: 'Ausführung nicht bestätigt',
  too_many_pages: 'Zu viele Seiten von der Bank',
  bad_statement: 'Kontoauszug der Bank beschädigt',
  bad_token: 'Anmeldung bei PayPal fehlgeschlagen',
  too_large: 'Zu viele Buchungen auf einmal',
  interrupted: 'Vor dem Senden unterbrochen',
  tan_expired: 'TAN abgelaufen',
  already_started: 'Vorgang läuft bereits',
  finished: 'Vorgang bereits beendet',
  unexpected_tan: 'Unerwarteter Schritt',
  unexpected_poll: 'Unerwarteter Schritt',
  unexpected_confirm: 'Unerwarteter Schritt',
  unexpected_step: 'Unerwarteter Schritt',
  unknown_kind: 'Unbekannte Art des Bank-Zugangs',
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
