// Loopback doubles of the AI providers the company server calls.
export { startProviderDouble, startProviderDoubles, tlsFromEnvironment, WIRES } from "./double.ts";
export type { Outcome, ProviderDouble, ProviderDoubleOptions, ProviderDoubles, RecordedRequest, Responder, TlsFiles } from "./double.ts";
export { defaultChunks, FAMILIES } from "./script.ts";
export type { AnswerStep, FailureKind, FailureStep, ProviderFamily, Step, StopReason } from "./script.ts";
