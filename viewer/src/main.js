// The viewer page: the strands of every frame as line segments whose 16-bit coordinates the
// vertex shader scales into the run's box, the colliders as meshes, orbit and zoom, play/pause
// and a frame slider. The body's data-frames and data-frame say what it shows.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { stringToBytes, frameParts } from './decode.js';

const vertexShader = `
uniform vec3 boxLow;
uniform vec3 boxSize;
attribute float along;
attribute float mark;
varying vec3 shade;
void main() {
  vec3 p = boxLow + position * boxSize;  // position arrives normalised to [0, 1]
  vec3 root = vec3(0.23, 0.14, 0.08), tip = vec3(0.86, 0.70, 0.45);
  shade = mix(root, tip, along);
  if (mark > 1.5) shade = vec3(0.90, 0.05, 0.05);
  else if (mark > 0.5) shade = vec3(0.98, 0.60, 0.10);
  gl_Position = projectionMatrix * modelViewMatrix * vec4(p, 1.0);
}`;
const fragmentShader = `
varying vec3 shade;
void main() { gl_FragColor = vec4(shade, 1.0); }`;

function fail(message) {
  document.getElementById('problem').textContent = message;
  document.body.dataset.problem = message;
}

function strandGeometry(data) {
  const points = data.points;
  const geometry = new THREE.BufferGeometry();
  const position = new THREE.BufferAttribute(new Uint16Array(points * 3), 3, true);
  position.setUsage(THREE.DynamicDrawUsage);
  const along = new Float32Array(points);
  const pairs = [];
  let first = 0;
  for (const count of data.counts) {
    for (let k = 0; k < count; ++k) along[first + k] = count > 1 ? k / (count - 1) : 0;
    for (let k = 0; k + 1 < count; ++k) pairs.push(first + k, first + k + 1);
    first += count;
  }
  const mark = new THREE.BufferAttribute(new Uint8Array(points), 1, false);
  mark.setUsage(THREE.DynamicDrawUsage);
  geometry.setAttribute('position', position);
  geometry.setAttribute('along', new THREE.BufferAttribute(along, 1));
  geometry.setAttribute('mark', mark);
  geometry.setIndex(points > 65535 ? new THREE.Uint32BufferAttribute(pairs, 1) : new THREE.Uint16BufferAttribute(pairs, 1));
  return geometry;
}

function colliderMeshes(data, scene) {
  const material = new THREE.MeshStandardMaterial({ color: 0xa8adb8, roughness: 0.7, metalness: 0.0 });
  return data.colliders.map((c) => {
    const geometry = c.kind === 'sphere'
      ? new THREE.SphereGeometry(c.radius, 32, 16)
      : new THREE.CapsuleGeometry(c.radius, c.length, 8, 24).rotateX(Math.PI / 2);  // axis along +Z
    const mesh = new THREE.Mesh(geometry, material);
    scene.add(mesh);
    return { mesh, poses: c.poses };
  });
}

function start() {
  const data = window.QUILLMERE_VIEWER;
  if (!data) return fail('viewer_data.js is missing or unreadable: keep it beside viewer.html.');
  const container = document.getElementById('view');
  let renderer;
  try {
    renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  } catch (e) {
    return fail('This browser gives the page no WebGL: ' + e.message);
  }
  document.body.dataset.webgl = 'yes';
  renderer.setPixelRatio(window.devicePixelRatio);
  renderer.setClearColor(0xf4f2ec);
  container.appendChild(renderer.domElement);

  const scene = new THREE.Scene();
  scene.add(new THREE.HemisphereLight(0xffffff, 0x807060, 2.0));
  const sun = new THREE.DirectionalLight(0xffffff, 1.5);
  sun.position.set(1, 2, 1.5);
  scene.add(sun);

  // The box as the run's 32-bit floats, which the file gives in shortest round-trip form.
  const box = data.box.map(Math.fround);
  const [lx, ly, lz, hx, hy, hz] = box;
  const geometry = strandGeometry(data);
  const material = new THREE.ShaderMaterial({
    vertexShader, fragmentShader,
    uniforms: { boxLow: { value: new THREE.Vector3(lx, ly, lz) }, boxSize: { value: new THREE.Vector3(hx - lx, hy - ly, hz - lz) } },
  });
  const strands = new THREE.LineSegments(geometry, material);
  strands.frustumCulled = false;  // the box is applied in the shader
  scene.add(strands);
  const colliders = colliderMeshes(data, scene);

  // The pictures' three-quarter view: the eye turned by yaw about +y and lifted by pitch.
  const camera = new THREE.PerspectiveCamera(30, 1, 0.01, 100);
  const view = data.view;
  const target = new THREE.Vector3(...view.target);
  const yaw = THREE.MathUtils.degToRad(view.yaw), pitch = THREE.MathUtils.degToRad(view.pitch);
  const distance = (view.height / 2) / Math.tan(THREE.MathUtils.degToRad(15));
  camera.position.set(Math.sin(yaw) * Math.cos(pitch), Math.sin(pitch), Math.cos(yaw) * Math.cos(pitch))
    .multiplyScalar(distance).add(target);
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.target.copy(target);
  controls.update();

  const frames = data.frames;
  const slider = document.getElementById('slider');
  const label = document.getElementById('label');
  const play = document.getElementById('play');
  slider.max = String(frames - 1);
  document.body.dataset.frames = String(frames);

  let bytes = null;
  let current = -1;
  function showFrame(frame) {
    frame = Math.max(0, Math.min(frames - 1, Math.round(frame)));
    if (frame !== current) {
      bytes = stringToBytes(data.data[frame], bytes);
      const parts = frameParts(bytes, data.points);
      geometry.attributes.position.array.set(parts.coordinates);
      geometry.attributes.position.needsUpdate = true;
      geometry.attributes.mark.array.set(parts.marks);
      geometry.attributes.mark.needsUpdate = true;
      for (const c of colliders) {
        const p = c.poses.slice(7 * frame, 7 * frame + 7);
        c.mesh.position.set(p[0], p[1], p[2]);
        c.mesh.quaternion.set(p[4], p[5], p[6], p[3]);
      }
      current = frame;
    }
    slider.value = String(frame);
    label.textContent = `frame ${frame} / ${frames}`;
    document.body.dataset.frame = String(frame);
    return frame;
  }

  function resize() {
    const w = container.clientWidth || window.innerWidth, h = container.clientHeight || window.innerHeight;
    renderer.setSize(w, h);
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
  }
  window.addEventListener('resize', resize);
  resize();

  // "#frame=N" opens (or turns) the page paused on frame N.
  const asked = () => /frame=(\d+)/.exec(window.location.hash);
  let playing = !asked();
  let clock = asked() ? Number(asked()[1]) : 0;
  function setPlaying(on) {
    playing = on;
    play.textContent = on ? 'Pause' : 'Play';
  }
  setPlaying(playing);
  window.addEventListener('hashchange', () => {
    if (!asked()) return;
    setPlaying(false);
    clock = Number(asked()[1]);
  });
  play.addEventListener('click', () => setPlaying(!playing));
  window.addEventListener('keydown', (e) => {
    if (e.code === 'Space') { e.preventDefault(); setPlaying(!playing); }
  });
  slider.addEventListener('input', () => { setPlaying(false); clock = Number(slider.value); });

  let last = performance.now();
  function tick(now) {
    if (playing) clock = (clock + ((now - last) / 1000) * data.fps) % frames;
    last = now;
    showFrame(Math.floor(clock));
    controls.update();
    renderer.render(scene, camera);
    document.body.dataset.rendered = String(current);
    requestAnimationFrame(tick);
  }
  requestAnimationFrame(tick);

  // For tests: a point's position as the page decodes it.
  window.quillmereViewer = {
    showFrame: (f) => { setPlaying(false); clock = f; return showFrame(f); },
    point(frame, i) {
      const parts = frameParts(stringToBytes(data.data[frame]), data.points);
      const q = parts.coordinates;
      return [0, 1, 2].map((a) => box[a] + (q[3 * i + a] / 65535) * (box[a + 3] - box[a]));
    },
    mark(frame, i) { return frameParts(stringToBytes(data.data[frame]), data.points).marks[i]; },
  };
}

start();
