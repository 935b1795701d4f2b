// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { completeBlz, foundBankText, mergeLookup } from './blz-lookup';

const answer = { blz: '21762550', found: true, name: 'VR Bank', bic: 'GENODEF1HUM', fints_url: null };

describe('BLZ lookup', () => {
  it.each([
    ['217 625 50', '21762550'],
    ['2176255', null],
    ['2176255x', null],
    ['', null]
  ])('reads %j as %j', (text, blz) => {
    expect(completeBlz(text)).toBe(blz);
  });

  it('takes the address from the institute list, else from a profile with the same BLZ', () => {
    expect(mergeLookup({ ...answer, fints_url: 'https://list.example/fints' })).toMatchObject({
      url: 'https://list.example/fints',
      urlSource: 'list'
    });
    expect(mergeLookup(answer)).toMatchObject({ name: 'VR Bank', urlSource: 'profile' });
    expect(mergeLookup({ ...answer, blz: '50010517' })).toMatchObject({ url: null, urlSource: null });
    expect(mergeLookup({ blz: '99999999', found: false, name: null, bic: null, fints_url: null })).toBeNull();
  });

  it('says where the address comes from or that none is known', () => {
    expect(foundBankText(mergeLookup(answer))).toBe('VR Bank · BIC GENODEF1HUM — FinTS-Adresse aus dem Bankprofil.');
    expect(foundBankText(mergeLookup({ ...answer, blz: '50010517' }))).toContain('Institutsliste in den Einstellungen');
    expect(foundBankText(null)).toBe('Zu dieser BLZ ist keine Bank bekannt.');
  });
});
