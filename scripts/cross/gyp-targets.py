# Prints binding.gyp's targets as node-gyp's gyp resolves them for one
# generator (make-mac, msvs, make), with the -I files and -D variables that
# node-gyp passes (its config.gypi, addon.gypi and Node's common.gypi): the
# cross builds take their sources, defines and flags from here rather than from
# lists of their own, and the checks see what node-gyp sees. As JSON, by
# target name: the target's own keys, its default configuration's settings
# over them, and every configuration under "configurations".
# Usage: python3 gyp-targets.py GYP_PYLIB FORMAT [-I FILE | -DNAME=VALUE]...
import json
import os
import sys
import types

pylib, generator_format = sys.argv[1:3]
sys.path.insert(0, pylib)
import gyp  # noqa: E402

includes = []
variables = {}
rest = sys.argv[3:]
while rest:
    argument = rest.pop(0)
    if argument == '-I':
        includes.append(rest.pop(0))
    elif argument.startswith('-D'):
        variables.update(gyp.NameValueListToDict([argument[2:]]))
    else:
        sys.exit(f'gyp-targets.py: {argument}: only -I FILE and -DNAME=VALUE are taken')

params = {
    'options': types.SimpleNamespace(generator_output=None, toplevel_dir='.', depth='.'),
    'generator_flags': {'output_dir': '.', 'msvs_version': '2022'},
    'cwd': os.getcwd(),
    'build_files': ['binding.gyp'],
    'parallel': False,
    'root_targets': None,
}
_, _, targets, _ = gyp.Load(['binding.gyp'], generator_format, variables, includes, '.', params, False, True)
resolved = {}
for target in targets.values():
    configurations = target.get('configurations', {})
    settings = dict(configurations.get(target.get('default_configuration'), {}))
    for key, value in target.items():
        if key != 'configurations':
            settings[key] = value
    settings['configurations'] = configurations
    resolved[target['target_name']] = settings
json.dump(resolved, sys.stdout, indent=1, sort_keys=True)
