"""Session fixtures of the system tests: the kit, built once, and a cache of
test-kernel instances and images around them (see harness.py)."""

import pytest

import harness


@pytest.fixture(scope="session")
def kit():
    return harness.build_kit()


@pytest.fixture(scope="session")
def images(kit, tmp_path_factory):
    return harness.ImageCache(tmp_path_factory.mktemp("images"), kit)
