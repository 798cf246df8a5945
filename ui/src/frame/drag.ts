// Markers the launcher's page script reads to move the window: "" moves it only when the marked
// element itself is pressed, "deep" also when something inside it is.
export const dragRegion = { 'data-orvane-drag-region': '' } as const;
export const deepDragRegion = { 'data-orvane-drag-region': 'deep' } as const;
