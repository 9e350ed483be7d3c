// The bridge script as the build configured it: the service domain setting must have become
// a working string constant. Run by ctest, which names the configured file and the setting.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";
import { FakePage, flush, otherWindow } from "./harness.mjs";

const file = process.env.QUELT_BRIDGE_JS;
const domain = process.env.QUELT_SERVICE_DOMAIN;
const skip = file && domain ? false : "QUELT_BRIDGE_JS and QUELT_SERVICE_DOMAIN are not set; run through ctest";

test("the configured script trusts the configured service domain", { skip }, async () => {
  const text = readFileSync(file, "utf8");
  assert.ok(!text.includes("@QUELT_"), "a build setting placeholder was left in the script");
  const script = new vm.Script(text, { filename: file });

  const cases = [
    [`https://${domain}`, true],
    [`https://panel.${domain}:8443`, true],
    [`https://not${domain}`, false],
    [`https://${domain}.example.invalid`, false],
  ];
  for (const [origin, trusted] of cases) {
    const page = new FakePage({ origin: "https://shell.example.invalid" }).run(script);
    const sender = otherWindow();
    page.send({ type: "quelt.tts.ping" }, { origin, source: sender });
    if (page.probes.length) page.probes[0].resolve(true);
    await flush();
    assert.equal(sender.posted.length, trusted ? 1 : 0, origin);
    assert.deepEqual(page.logs, []);
  }
});
