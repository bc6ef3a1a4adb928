"""Shared helper of the end-to-end tests: runs the built peelbox and returns what it did.

The program comes from the environment variable PEELBOX; PEELBOX_UI=console is always set so
that standard output receives the text window's bytes."""
import os
import subprocess


def program():
    """Path of the peelbox under test."""
    return os.environ["PEELBOX"]


def fixtures():
    """Folder of the build-time generated fixtures."""
    return os.environ["PEELBOX_FIXTURES"]


def run(args, cwd=None, input=b"", env=None, timeout=60):
    """Runs peelbox with args (a list of str or bytes); returns (status, stdout, stderr).

    input is written to standard input (bytes or str); env adds to or replaces variables of
    the current environment. A run that outlives timeout seconds is killed and raises
    subprocess.TimeoutExpired, so a hang fails the test instead of stalling the suite."""
    full_env = dict(os.environ)
    full_env["PEELBOX_UI"] = "console"
    if env:
        full_env.update(env)
    if isinstance(input, str):
        input = input.encode()
    done = subprocess.run([program()] + list(args), cwd=cwd, input=input, env=full_env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return done.returncode, done.stdout, done.stderr
