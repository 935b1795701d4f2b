// The booking proof comes as a file, so it bypasses the JSON client: a temporary
// download link to the backend base.
import { backendBase } from '../backend-base';

export function proofUrl(txId: number): string {
  return `${backendBase()}/api/transactions/${txId}/proof-pdf`;
}

export function downloadProof(txId: number): void {
  const link = document.createElement('a');
  link.href = proofUrl(txId);
  link.download = `buchung-${txId}.pdf`;
  document.body.appendChild(link);
  link.click();
  link.remove();
}
