// The accounts the user picked in the account list; empty means all accounts.

export class AccountSelection {
  #ids = $state<number[]>([]);

  get accountIds(): number[] {
    return this.#ids;
  }

  set accountIds(ids: number[]) {
    this.#ids = [...ids];
  }

  toggle(id: number): void {
    this.#ids = this.#ids.includes(id) ? this.#ids.filter((x) => x !== id) : [...this.#ids, id];
  }

  setOnly(id: number): void {
    this.#ids = [id];
  }

  clear(): void {
    this.#ids = [];
  }

  isSelected(id: number): boolean {
    return this.#ids.includes(id);
  }
}

export const accountSelection = new AccountSelection();
