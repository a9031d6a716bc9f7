// Times the three-rwx-loader package (a peer RWX loader for three.js) on a
// folder of RWX texts, in-process: files are read first, the loader is warmed
// up, then only parse() is timed. Textures are off (nothing is fetched) and
// the result is flattened into one geometry, which is what our reader does.
// Usage: node peer-bench.mjs <corpus folder> [seconds]
// Prints one JSON line: {"bytes":..,"models":..,"seconds":..,"MBps":..}
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import RWXLoader from 'three-rwx-loader';

const folder = process.argv[2];
const minSeconds = Number(process.argv[3] ?? 2);
if (!folder) {
	console.error('usage: node peer-bench.mjs <corpus folder> [seconds]');
	process.exit(2);
}

const models = readdirSync(folder).filter((name) => name.endsWith('.rwx')).sort()
	.map((name) => readFileSync(join(folder, name), 'latin1'));
const bytes = models.reduce((sum, text) => sum + text.length, 0);

const loader = new RWXLoader();
loader.setEnableTextures(false);
loader.setFlatten(true);
loader.setWaitFullLoad(false);

let triangles = 0;
function parseAll() {
	for (let i = 0; i < models.length; i++) {
		loader.parse(`model-${i}.rwx`, models[i], '', (object) => {
			const index = object.geometry?.index;
			triangles += index ? index.count / 3 : 0;
		});
	}
}

// Warm-up: let the JIT settle before timing.
for (let pass = 0; pass < 2; pass++)
	parseAll();

triangles = 0;
let passes = 0;
const start = performance.now();
let elapsed = 0;
do {
	parseAll();
	passes++;
	elapsed = (performance.now() - start) / 1000;
} while (elapsed < minSeconds);

console.log(JSON.stringify({
	bytes: bytes * passes,
	models: models.length * passes,
	seconds: elapsed,
	MBps: (bytes * passes) / elapsed / 1e6,
	trianglesPerModel: triangles / passes / models.length,
}));
