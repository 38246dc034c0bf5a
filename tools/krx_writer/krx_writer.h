// Writes synthetic KRX recordings for tests, benchmarks and the demo.
#pragma once
