// The globals a test script sees: app, print, console and params. Evaluated once per run, in strict
// mode, before the script; its value is the function that runs the script's cleanup functions.
//
// The host defines four bootstrap globals just before this runs: __tav (the native call bridge:
// op name, arguments as JSON text, stack text; it answers the JSON text {"ok": value} or
// {"err": message}), __tav_reg (counts a registered cleanup function), __tav_settle (runs the
// promise callbacks left, or with false drops them, and throws what ended them) and __tav_params
// (the test's parameters as JSON text). They are taken out of the global object at once, so the
// script never sees them.
//
// The members of `app` are not written here: the build prints them from the table of app operations
// (runner/api/app_operations.h) in place of the marker line below.
//
// The built-ins this file relies on are captured here, before any script code runs, so that a
// script that replaces JSON.stringify or Object.freeze cannot change what crosses the bridge.
(function (nativeCall, nativeRegister, nativeSettle, paramsText) {
  'use strict';
  delete globalThis.__tav;
  delete globalThis.__tav_reg;
  delete globalThis.__tav_settle;
  delete globalThis.__tav_params;

  const stringify = JSON.stringify;
  const parseJson = JSON.parse;
  const freezeObject = Object.freeze;
  const ownNames = Object.getOwnPropertyNames;
  const defineProperty = Object.defineProperty;
  const ErrorType = Error;
  const TypeErrorType = TypeError;
  const toText = String;
  const toNumber = Number;
  const toBoolean = Boolean;

  function stackText() {
    const stack = new ErrorType().stack;
    return stack ? toText(stack) : '';
  }

  function call(op, args) {
    const answer = parseJson(nativeCall(op, stringify(args), stackText()));
    if (answer.err !== undefined) throw new ErrorType(answer.err);
    return answer.ok;
  }

  function fmt(v) {
    if (typeof v === 'string') return v;
    if (v === undefined) return 'undefined';
    try {
      const text = stringify(v);
      if (text !== undefined) return text;
    } catch (e) {
      // Cycles and big integers have no JSON text; their string form stands in.
    }
    return toText(v);
  }

  function out(...values) {
    let line = '';
    for (let i = 0; i < values.length; i++) line += (i === 0 ? '' : ' ') + fmt(values[i]);
    call('print', [line]);
  }

  function opt(v) {
    return v === undefined ? null : v;
  }

  function isObject(v) {
    return v !== null && (typeof v === 'object' || typeof v === 'function');
  }

  // A secret handle travels as {"secret": name}; its value never enters the script.
  function val(v) {
    if (isObject(v) && typeof v.secret === 'string') return { secret: v.secret };
    if (v === undefined || v === null) return '';
    return toText(v);
  }

  function textOrNull(v) {
    return v === undefined ? null : toText(v);
  }

  function freeze(v) {
    if (isObject(v)) {
      const names = ownNames(v);
      for (let i = 0; i < names.length; i++) freeze(v[names[i]]);
      freezeObject(v);
    }
    return v;
  }

  const params = freeze(parseJson(paramsText));
  const cleanups = [];
  let cleaning = false;

  const app = freezeObject({
    // @app-members@ (printed from the table of app operations at build time)
  });

  const console = freezeObject({ log: out });

  const fixed = { writable: false, configurable: false, enumerable: true };
  defineProperty(globalThis, 'app', { ...fixed, value: app });
  defineProperty(globalThis, 'print', { ...fixed, value: out });
  defineProperty(globalThis, 'console', { ...fixed, value: console });
  defineProperty(globalThis, 'params', { ...fixed, value: params });

  // Runs the cleanup functions last registered first, each once, and after each the promise
  // callbacks it left (those of a function that threw are dropped with it); the first error, of a
  // function or of its callbacks, is rethrown after all have run. An interruption of the engine is
  // not an error a catch sees, so it ends this at once.
  return function runCleanups() {
    cleaning = true;
    let failed = false;
    let firstError;
    const fail = (e) => {
      if (!failed) {
        failed = true;
        firstError = e;
      }
    };
    while (cleanups.length > 0) {
      const fn = cleanups[cleanups.length - 1];
      cleanups.length -= 1;
      let ended = false;
      try {
        fn();
        ended = true;
      } catch (e) {
        fail(e);
      }
      try {
        nativeSettle(ended);
      } catch (e) {
        fail(e);
      }
    }
    if (failed) throw firstError;
  };
})(__tav, __tav_reg, __tav_settle, __tav_params);
