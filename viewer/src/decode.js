// Frames as viewer_data.js holds them: a string whose characters are the bytes of a
// windows-1252 file, decoded here back to those bytes.

// windows-1252 places these characters at bytes 0x80..0x9f; the five bytes it leaves undefined
// decode to the control character of the same number.
const HIGH_CONTROLS = [
  0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0x8d,
  0x17d, 0x8f, 0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a,
  0x153, 0x9d, 0x17e, 0x178,
];
const BYTE_OF = new Map(HIGH_CONTROLS.map((code, i) => [code, 0x80 + i]));

export function stringToBytes(text, out) {
  const bytes = out && out.length === text.length ? out : new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) {
    const c = text.charCodeAt(i);
    bytes[i] = c < 0x100 ? c : BYTE_OF.get(c) ?? 0;  // below 0x100 also for a decoder that reads latin-1
  }
  return bytes;
}

// One frame's bytes: 16-bit coordinates (little-endian), then two bits of mark a point.
export function frameParts(bytes, points) {
  const coordinates = new Uint16Array(points * 3);
  for (let i = 0; i < coordinates.length; ++i) coordinates[i] = bytes[2 * i] | (bytes[2 * i + 1] << 8);
  const marks = new Uint8Array(points);
  const base = points * 6;
  for (let i = 0; i < points; ++i) marks[i] = (bytes[base + (i >> 2)] >> (2 * (i & 3))) & 3;
  return { coordinates, marks };
}
