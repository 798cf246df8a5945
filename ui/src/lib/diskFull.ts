// The launcher's words for an install that stopped because the disk filled while it ran (as
// opposed to one refused before it began, which wrote nothing).
const FILLED_DURING_RUN = 'The disk is full:';

export const isDiskFilledDuringRun = (message: string): boolean => message.startsWith(FILLED_DURING_RUN);
