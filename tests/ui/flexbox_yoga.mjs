// Lays the flexbox kit's test trees out with the yoga-layout npm package, as an oracle for
// tests/ui/flexbox_yoga_fixture.json. Never linked or shipped: the slow test installs the package
// into a scratch folder and runs
//   node flexbox_yoga.mjs <folder holding node_modules/yoga-layout> <cases.json> <fixture out>
// To refresh the committed fixture, give tests/ui/flexbox_yoga_fixture.json as the output.
//
// A tree is a node object: lengths are numbers (points), "N%" or "auto"; enums by name; margin,
// padding, position and border objects keyed by edge name; gap keyed by gutter name; "measure"
// [w, h] gives the leaf the measure function below (a measured leaf is a text-type node, as a
// measure function makes it in the kit's callers); "children" in order. The fixture holds every
// case's tree and its rectangles [left, top, width, height], one per node in pre-order.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [yogaDir, casesPath, outPath] = process.argv.slice(2);
if (!outPath) {
  console.error('usage: node flexbox_yoga.mjs <yoga folder> <cases.json> <fixture.json>');
  process.exit(2);
}
const yogaEntry = path.join(yogaDir, 'node_modules', 'yoga-layout', 'dist', 'src', 'index.js');
const { default: Yoga } = await import(pathToFileURL(yogaEntry).href);
const yogaVersion = JSON.parse(
  fs.readFileSync(path.join(yogaDir, 'node_modules', 'yoga-layout', 'package.json'), 'utf8')).version;

const ENUMS = {
  direction: { inherit: 0, ltr: 1, rtl: 2 },
  flexDirection: { column: 0, 'column-reverse': 1, row: 2, 'row-reverse': 3 },
  justifyContent: { 'flex-start': 0, center: 1, 'flex-end': 2, 'space-between': 3, 'space-around': 4,
    'space-evenly': 5 },
  align: { auto: 0, 'flex-start': 1, center: 2, 'flex-end': 3, stretch: 4, baseline: 5, 'space-between': 6,
    'space-around': 7, 'space-evenly': 8 },
  flexWrap: { 'no-wrap': 0, wrap: 1, 'wrap-reverse': 2 },
  display: { flex: 0, none: 1 },
  positionType: { static: 0, relative: 1, absolute: 2 },
};
const EDGES = { left: 0, top: 1, right: 2, bottom: 3, start: 4, end: 5, horizontal: 6, vertical: 7, all: 8 };
const GUTTERS = { column: 0, row: 1, all: 2 };

function enumOf(table, name) {
  if (!(name in table)) throw new Error(`unknown enum value ${name}`);
  return table[name];
}

// The measured leaf: as wide as offered up to w; squeezed below w it takes two lines of h.
function measureOf([mw, mh]) {
  return (width, widthMode, height, heightMode) => {
    let w = widthMode === Yoga.MEASURE_MODE_EXACTLY ? width
      : widthMode === Yoga.MEASURE_MODE_AT_MOST ? Math.min(mw, width) : mw;
    let h = w < mw ? mh * 2 : mh;
    if (heightMode === Yoga.MEASURE_MODE_EXACTLY) h = height;
    else if (heightMode === Yoga.MEASURE_MODE_AT_MOST) h = Math.min(h, height);
    return { width: w, height: h };
  };
}

function build(desc) {
  const n = Yoga.Node.create();
  for (const [key, v] of Object.entries(desc)) {
    switch (key) {
      case 'children':
        v.forEach((c, i) => n.insertChild(build(c), i));
        break;
      case 'measure': n.setMeasureFunc(measureOf(v)); break;
      case 'direction': n.setDirection(enumOf(ENUMS.direction, v)); break;
      case 'flexDirection': n.setFlexDirection(enumOf(ENUMS.flexDirection, v)); break;
      case 'justifyContent': n.setJustifyContent(enumOf(ENUMS.justifyContent, v)); break;
      case 'alignContent': n.setAlignContent(enumOf(ENUMS.align, v)); break;
      case 'alignItems': n.setAlignItems(enumOf(ENUMS.align, v)); break;
      case 'alignSelf': n.setAlignSelf(enumOf(ENUMS.align, v)); break;
      case 'flexWrap': n.setFlexWrap(enumOf(ENUMS.flexWrap, v)); break;
      case 'display': n.setDisplay(enumOf(ENUMS.display, v)); break;
      case 'positionType': n.setPositionType(enumOf(ENUMS.positionType, v)); break;
      case 'flex': n.setFlex(v); break;
      case 'flexGrow': n.setFlexGrow(v); break;
      case 'flexShrink': n.setFlexShrink(v); break;
      case 'aspectRatio': n.setAspectRatio(v); break;
      case 'flexBasis': n.setFlexBasis(v); break;
      case 'width': n.setWidth(v); break;
      case 'height': n.setHeight(v); break;
      case 'minWidth': n.setMinWidth(v); break;
      case 'minHeight': n.setMinHeight(v); break;
      case 'maxWidth': n.setMaxWidth(v); break;
      case 'maxHeight': n.setMaxHeight(v); break;
      case 'margin': case 'padding': case 'position': case 'border':
        for (const [edge, ev] of Object.entries(v)) {
          const e = enumOf(EDGES, edge);
          if (key === 'margin') n.setMargin(e, ev);
          else if (key === 'padding') n.setPadding(e, ev);
          else if (key === 'position') n.setPosition(e, ev);
          else n.setBorder(e, ev);
        }
        break;
      case 'gap':
        for (const [g, gv] of Object.entries(v)) n.setGap(enumOf(GUTTERS, g), gv);
        break;
      default: throw new Error(`unknown key ${key}`);
    }
  }
  return n;
}

function rects(n, out) {
  const l = n.getComputedLayout();
  out.push([l.left, l.top, l.width, l.height]);
  for (let i = 0; i < n.getChildCount(); ++i) rects(n.getChild(i), out);
  return out;
}

// Seeded random trees (mulberry32), so a regeneration gives the same trees.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function randomTree(seed) {
  const r = rng(seed);
  const int = (n) => Math.floor(r() * n);
  const pick = (a) => a[int(a.length)];
  // Sparse trees, as UI layouts are: each node sets few properties, so that a disagreement
  // points at few interacting rules.
  const density = Number(process.env.FLEXBOX_RANDOM_DENSITY ?? 0.3);
  const chance = (p) => r() < p * density;
  const length = (max, allowAuto) => {
    const k = int(allowAuto ? 4 : 3);
    if (k === 0) return int(max);
    if (k === 1) return `${int(100)}%`;
    if (k === 2) return int(max) + 0.5 * int(2) + 0.25 * int(2);
    return 'auto';
  };
  const edges = (make) => {
    const o = {};
    for (let k = int(3); k > 0; --k) o[pick(Object.keys(EDGES))] = make();
    return o;
  };
  let count = 0;
  const node = (depth) => {
    const n = {};
    ++count;
    if (chance(0.5)) n.flexDirection = pick(Object.keys(ENUMS.flexDirection));
    if (chance(0.3)) n.flexWrap = pick(Object.keys(ENUMS.flexWrap));
    if (chance(0.3)) n.justifyContent = pick(Object.keys(ENUMS.justifyContent));
    if (chance(0.3)) n.alignItems = pick(['flex-start', 'center', 'flex-end', 'stretch', 'baseline']);
    if (chance(0.2)) n.alignSelf = pick(['auto', 'flex-start', 'center', 'flex-end', 'stretch', 'baseline']);
    if (chance(0.3)) n.alignContent = pick(Object.keys(ENUMS.align).filter((a) => a !== 'auto'));
    // Only the root sets a direction: for a node whose direction differs from its parent's, yoga
    // resolves start and end margins and insets partly by the one and partly by the other.
    if (depth === 0 && chance(0.3)) n.direction = pick(['ltr', 'rtl']);
    if (chance(0.5)) n.width = length(200, true);
    if (chance(0.4)) n.height = length(200, true);
    if (chance(0.15)) n.minWidth = length(150);
    if (chance(0.15)) n.maxWidth = length(250);
    if (chance(0.15)) n.minHeight = length(150);
    if (chance(0.15)) n.maxHeight = length(250);
    if (chance(0.3)) n.flexGrow = int(3);
    if (chance(0.3)) n.flexShrink = int(3);
    if (chance(0.2)) n.flexBasis = length(150, true);
    if (chance(0.1)) n.aspectRatio = pick([0.5, 1, 1.5, 2]);
    if (chance(0.3)) n.margin = edges(() => (chance(0.2) ? 'auto' : length(20)));
    if (chance(0.3)) n.padding = edges(() => length(15));
    if (chance(0.15)) n.border = edges(() => int(6));
    if (chance(0.2)) n.gap = { [pick(Object.keys(GUTTERS))]: int(12) };
    if (depth > 0 && chance(0.15)) {
      n.positionType = 'absolute';
      n.position = edges(() => length(40));
    } else if (depth > 0 && chance(0.15)) {
      n.position = edges(() => length(30));
    }
    if (depth > 0 && chance(0.05)) n.display = 'none';
    const kids = depth < 3 && count < 24 ? int(depth === 0 ? 6 : 4) : 0;
    if (kids === 0 && depth > 0 && chance(0.3)) n.measure = [int(120), 5 + int(30)];
    if (kids > 0) n.children = Array.from({ length: kids }, () => node(depth + 1));
    return n;
  };
  const tree = node(0);
  const owner = [pick([null, 300, 250.5]), pick([null, 200, 400]), pick([0, 1, 2])];
  return { name: `random_${seed}`, width: owner[0], height: owner[1], direction: owner[2], tree };
}

const cases = JSON.parse(fs.readFileSync(casesPath, 'utf8')).cases.map(
  ({ name, width, height, direction, tree }) => ({ name, width, height, direction, tree }));
const randomCount = Number(process.env.FLEXBOX_RANDOM_TREES ?? 300);
for (let seed = 1; seed <= randomCount; ++seed) cases.push(randomTree(seed));

for (const c of cases) {
  const root = build(c.tree);
  root.calculateLayout(c.width ?? undefined, c.height ?? undefined, c.direction);
  c.rects = rects(root, []);
  root.freeRecursive();
}
const text = JSON.stringify({ oracle: `yoga-layout ${yogaVersion}`, cases }, null, 0)
  .replace(/\{"name"/g, '\n{"name"');
fs.writeFileSync(outPath, `${text}\n`);
