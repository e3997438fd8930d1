// Poses the oracle cases with the skeleton tool's own runtime (the spine-core npm package), as the
// reference for tests/skeleton/oracle/expected.json. Never linked or shipped: the slow test
// installs the package into a scratch folder and runs
//   node skeleton_oracle.mjs <folder holding node_modules/@esotericsoftware/spine-core> <oracle dir> <out>
// To refresh the committed answers, give tests/skeleton/oracle/expected.json as the output.
//
// cases.json lists cases: a skeleton file, an atlas file and steps run in order on one skeleton
// and one animation state (y down, at the origin, scale 1):
//   ["set", track, animation, loop]   ["empty", track, mix]   ["mix", from, to, duration]
//   ["update", seconds]   ["skin", name]   ["setup"]
//   ["pose", label]: apply the state, update the world transform and record every bone's world
//   values, every slot's attachment and colour, the draw order and the bounds of the attachments.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [spineDir, caseDir, outPath] = process.argv.slice(2);
if (!outPath) {
  console.error('usage: node skeleton_oracle.mjs <spine-core folder> <oracle dir> <out.json>');
  process.exit(2);
}
const pkgDir = path.join(spineDir, 'node_modules', '@esotericsoftware', 'spine-core');
const spine = await import(pathToFileURL(path.join(pkgDir, 'dist', 'index.js')).href);
const version = JSON.parse(fs.readFileSync(path.join(pkgDir, 'package.json'), 'utf8')).version;
spine.Skeleton.yDown = true;

const round = (v) => Math.round(v * 1e4) / 1e4 + 0;  // stable text, far finer than the tolerances
const deg = (y, x) => Math.atan2(y, x) * 180 / Math.PI;

function record(skeleton, label) {
  const bones = skeleton.bones.map((b) => [b.worldX, b.worldY, deg(b.c, b.a), deg(b.d, b.b),
    Math.hypot(b.a, b.c), Math.hypot(b.b, b.d)].map(round));
  const slots = skeleton.slots.map((s) => (s.attachment ? s.attachment.name : null));
  const colors = skeleton.slots.map((s) => [s.color.r, s.color.g, s.color.b, s.color.a].map(round));
  const drawOrder = skeleton.drawOrder.map((s) => s.data.index);
  const offset = new spine.Vector2(), size = new spine.Vector2();
  skeleton.getBounds(offset, size, []);
  const bounds = Number.isFinite(offset.x) ? [offset.x, offset.y, offset.x + size.x, offset.y + size.y].map(round)
    : null;
  return { label, bones, slots, colors, drawOrder, bounds };
}

function runCase(c) {
  const atlas = new spine.TextureAtlas(fs.readFileSync(path.join(caseDir, c.atlas), 'utf8'));
  // Meshes read their page's size from its texture: a stand-in of the page's size.
  for (const page of atlas.pages) {
    const image = { width: page.width, height: page.height };
    page.setTexture({ getImage: () => image, setFilters() {}, setWraps() {}, dispose() {} });
  }
  const json = new spine.SkeletonJson(new spine.AtlasAttachmentLoader(atlas));
  const data = json.readSkeletonData(fs.readFileSync(path.join(caseDir, c.skeleton), 'utf8'));
  const skeleton = new spine.Skeleton(data);
  skeleton.setToSetupPose();
  const stateData = new spine.AnimationStateData(data);
  const state = new spine.AnimationState(stateData);
  const poses = [];
  for (const step of c.steps) {
    const [op, ...a] = step;
    switch (op) {
      case 'set': state.setAnimation(a[0], a[1], a[2]); break;
      case 'empty': state.setEmptyAnimation(a[0], a[1]); break;
      case 'mix': stateData.setMix(a[0], a[1], a[2]); break;
      case 'update': state.update(a[0]); break;
      case 'skin': skeleton.setSkinByName(a[0]); skeleton.setSlotsToSetupPose(); break;
      case 'setup': skeleton.setToSetupPose(); break;
      case 'pose':
        state.apply(skeleton);
        skeleton.updateWorldTransform();
        poses.push(record(skeleton, a[0]));
        break;
      default: throw new Error(`unknown step ${op}`);
    }
  }
  return { name: c.name, poses };
}

const cases = JSON.parse(fs.readFileSync(path.join(caseDir, 'cases.json'), 'utf8'));
const out = { oracle: `@esotericsoftware/spine-core ${version}`, cases: cases.map(runCase) };
// One pose a line, so that a change shows as the poses it moved.
const text = `{"oracle": ${JSON.stringify(out.oracle)},\n "cases": [\n` + out.cases.map((c) =>
  `  {"name": ${JSON.stringify(c.name)}, "poses": [\n` + c.poses.map((p) => `   ${JSON.stringify(p)}`).join(',\n') +
  '\n  ]}').join(',\n') + '\n ]}\n';
fs.writeFileSync(outPath, text);
