// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { type ArchivedStatement, fileUrl, groupByAccount, numberText, periodText, yearsOf } from './statements';

function statement(id: number, account_id: number, year: number, extra: Partial<ArchivedStatement> = {}): ArchivedStatement {
  return {
    id, account_id, year, source: 'bank', kind: 'pdf', number: id, period_from: `${year}-02-01`, period_to: `${year}-02-28`,
    created_on: null, filename: `a-${id}.pdf`, size: 10, fetched_at: '2026-03-01T08:00:00Z', acknowledged: true, ...extra
  };
}

const list = [statement(1, 7, 2026), statement(2, 5, 2026), statement(3, 7, 2025), statement(4, 9, 2026)];
const accounts = [{ id: 5, label: 'Giro' }, { id: 7, label: '', iban: 'DE02' }];

describe('statement archive', () => {
  it('offers the years of the chosen account, newest first', () => {
    expect(yearsOf(list, null)).toEqual([2026, 2025]);
    expect(yearsOf(list, 5)).toEqual([2026]);
  });

  it('groups one year by account in the account list order; unknown accounts last', () => {
    const groups = groupByAccount(list, accounts, null, 2026);
    expect(groups.map((g) => [g.account.id, g.statements.map((s) => s.id)])).toEqual([[5, [2]], [7, [1]], [9, [4]]]);
    expect(groupByAccount(list, accounts, 7, null).map((g) => g.statements.map((s) => s.id))).toEqual([[1, 3]]);
  });

  it('writes number, period and the file address', () => {
    expect(numberText(list[0])).toBe('Nr. 1/2026');
    expect(numberText(statement(5, 5, 2026, { number: null }))).toBe('—');
    expect(periodText(list[0])).toBe('01.02.2026 – 28.02.2026');
    expect(periodText(statement(6, 5, 2026, { period_from: null }))).toBe('28.02.2026');
    expect(periodText(statement(6, 5, 2026, { period_from: null, period_to: null }))).toBe('—');
    expect(fileUrl('http://127.0.0.1:9', list[0], true)).toBe('http://127.0.0.1:9/api/statements/1/file?inline=true');
    expect(fileUrl('', list[0])).toBe('/api/statements/1/file');
  });
});
