// Ends a Vitest run with the one line scripts/test reads: "RESULT: N passed, N failed".
// A test file that fails to load, or an error outside any test, counts as one failure.
export default class ResultReporter {
  onTestRunEnd(testModules, unhandledErrors) {
    let passed = 0;
    let failed = 0;
    for (const module of testModules) {
      let tests = 0;
      for (const test of module.children.allTests()) {
        tests += 1;
        const state = test.result().state;
        if (state === "passed") passed += 1;
        else if (state === "failed") failed += 1;
      }
      if (tests === 0 && module.state() === "failed") failed += 1;
      else if (module.errors().length > 0) failed += 1;
    }
    failed += unhandledErrors.length;
    console.log(`RESULT: ${passed} passed, ${failed} failed`);
  }
}
