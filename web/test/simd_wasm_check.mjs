// Runs the lane primitives' checks (simd_wasm_check.cpp) of one build in Node.js.
//   node web/test/simd_wasm_check.mjs build-web/test/lane-check-simd.wasm
import fs from 'node:fs';
import path from 'node:path';

const module = new WebAssembly.Module(fs.readFileSync(process.argv[2]));
const stub = new Proxy({}, { get: () => () => 0 });
const imports = Object.fromEntries(WebAssembly.Module.imports(module).map((i) => [i.module, stub]));
const { exports } = new WebAssembly.Instance(module, imports);
exports._initialize?.();
const failed = exports.RunChecks();
const which = new Int32Array(exports.memory.buffer, exports.Failures(), failed);
const name = path.basename(process.argv[2], '.wasm');
if (failed) console.log(`[ FAIL ] ${name}: cases ${Array.from(which).join(', ')}`);
else console.log(`[ PASS ] ${name}: rounding, truncation, -2^31 out of range, mask test, bytes as floats`);
console.log(`${failed ? 0 : 1} passed, ${failed ? 1 : 0} failed`);
process.exit(failed ? 1 : 0);
