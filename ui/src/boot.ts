// The page's first frame is the loading screen written into index.html. WebKit paints a page
// first once it has loaded, and the interface's script would run before that; so the script is
// fetched only after the page has loaded and that frame has been painted, and its parsing and
// first render come after the first paint. A hidden window does not paint: the timer starts the
// interface there. The whole stylesheet comes with the interface (main.tsx); the page carries the
// loading screen's share of it.

let started = false;
const start = () => {
  if (started) return;
  started = true;
  void import('./main');
};

function afterFirstPaint() {
  if (performance.getEntriesByName('first-contentful-paint').length > 0) return start();
  setTimeout(start, 300);
  try {
    new PerformanceObserver((_list, observer) => {
      observer.disconnect();
      setTimeout(start);
    }).observe({ type: 'paint', buffered: true });
  } catch {
    start();
  }
}

if (document.readyState === 'complete') afterFirstPaint();
else window.addEventListener('load', afterFirstPaint, { once: true });
