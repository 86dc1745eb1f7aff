"""docs/python.md and the package docstring run as doctests (the guide from
the repository's top folder): their examples and outputs are what the package does."""

import doctest

from conftest import SOURCE


def test_python_guide(monkeypatch):
    monkeypatch.chdir(SOURCE)
    path = SOURCE / "docs" / "python.md"
    # A code fence ends an example's expected output, as a blank line does.
    text = "\n".join("" if line.startswith("```") else line
                     for line in path.read_text().splitlines())
    test = doctest.DocTestParser().get_doctest(text, {}, "python.md", str(path), 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    result = runner.summarize(verbose=False)
    assert result.attempted > 20
    assert result.failed == 0


def test_package_docstring():
    import tirvo
    result = doctest.testmod(tirvo)
    assert result.attempted > 0
    assert result.failed == 0
