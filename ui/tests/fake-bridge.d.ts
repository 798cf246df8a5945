export interface FakeScenario {
  responses?: Record<string, unknown>;
  errors?: Record<string, unknown>;
  held?: string[];
  heldListens?: string[];
  missing?: string[];
}

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeBridge {
  calls: FakeCall[];
  respond(command: string, value: unknown): void;
  fail(command: string, error: unknown): void;
  handle(command: string, fn: (args: any, controller: FakeBridge) => unknown): void;
  hold(command: string): void;
  release(command: string): void;
  holdListens(event: string): void;
  releaseListens(event: string): void;
  emit(event: string, payload?: unknown): number;
  callsOf(command: string): any[];
  listenersOf(event: string): { id: number; active: boolean; releases: number }[];
  commands(): string[];
}

export function installFakeBridge(target: any, scenario?: FakeScenario): FakeBridge;
