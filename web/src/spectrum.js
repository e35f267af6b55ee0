// The analyzer's live spectrum: each "fft" frame drawn on a canvas, frequency on a logarithmic axis from
// 20 Hz to 20 kHz (or the Nyquist frequency below that), level in dB of full scale from -100 to 0 dB.
// Drawing happens only when a frame arrives, and only when it would change what the canvas shows.
// Spectrum columns are whole pixels of one colour, without smoothing.

const lowestHz = 20;
const floorDb = -100;
export const spectrumColour = '#4fb0e0';
const backgroundColour = '#1b1b1f';
const gridColour = '#2e2e34';
const labelColour = '#9a9894';

// A full-scale sine's bin, for a frame of n samples through the analyser's window (whose mean is 0.35875).
const fullScale = (n) => 0.35875 * n / 2;

export function createSpectrumView(canvas) {
  const context = canvas.getContext('2d');
  let sampleRate = 48000;
  let lastHeights = null;

  const highestHz = () => Math.min(20000, sampleRate / 2);
  const xOfHz = (hz) => (Math.log(hz / lowestHz) / Math.log(highestHz() / lowestHz)) * canvas.width;
  const hzOfX = (x) => lowestHz * Math.pow(highestHz() / lowestHz, x / canvas.width);

  function drawGrid() {
    context.fillStyle = backgroundColour;
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = gridColour;
    for (let db = -20; db > floorDb; db -= 20)
      context.fillRect(0, Math.round((db / floorDb) * canvas.height), canvas.width, 1);
    context.font = '10px sans-serif';
    for (const hz of [100, 1000, 10000]) {
      const x = Math.round(xOfHz(hz));
      context.fillStyle = gridColour;
      context.fillRect(x, 0, 1, canvas.height);
      context.fillStyle = labelColour;
      context.fillText(hz >= 1000 ? `${hz / 1000}k` : `${hz}`, x + 3, 11);
    }
  }

  // The height in pixels of each column: the loudest bin the column covers.
  function columnHeights(real, imag) {
    const n = (real.length - 1) * 2;
    const reference = fullScale(n);
    const heights = new Int32Array(canvas.width);
    let peakColumn = -1;
    for (let x = 0; x < canvas.width; ++x) {
      const from = Math.max(1, Math.floor((hzOfX(x) * n) / sampleRate));
      const to = Math.max(from, Math.min(n / 2 - 1, Math.floor((hzOfX(x + 1) * n) / sampleRate)));
      let loudest = 0;
      for (let k = from; k <= to; ++k)
        loudest = Math.max(loudest, Math.hypot(real[k], imag[k]));
      const db = loudest > 0 ? 20 * Math.log10(loudest / reference) : floorDb;
      heights[x] = Math.round(Math.max(0, Math.min(1, 1 - db / floorDb)) * canvas.height);
      if (peakColumn < 0 || heights[x] > heights[peakColumn])
        peakColumn = x;
    }
    return { heights, peakColumn };
  }

  drawGrid();

  return {
    setSampleRate(rate) {
      if (rate > 0 && rate !== sampleRate) {
        sampleRate = rate;
        lastHeights = null;
      }
    },
    // Draws a frame's spectrum (real and imag in the analyser's packed layout) and answers the frequency
    // at the centre of its loudest column, or null for silence.
    draw(real, imag) {
      const { heights, peakColumn } = columnHeights(real, imag);
      const unchanged = lastHeights !== null && heights.every((h, x) => h === lastHeights[x]);
      if (!unchanged) {
        drawGrid();
        context.fillStyle = spectrumColour;
        heights.forEach((h, x) => {
          if (h > 0)
            context.fillRect(x, canvas.height - h, 1, h);
        });
        lastHeights = heights;
      }
      return heights[peakColumn] > 0 ? hzOfX(peakColumn + 0.5) : null;
    },
  };
}
