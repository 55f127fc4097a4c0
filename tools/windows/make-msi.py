#!/usr/bin/env python3
"""Makes the Windows installer (.msi) from an unpacked Windows kit, with wixl.

    make-msi.py <kit folder> <version> <output .msi>

The installer puts the whole kit into %LOCALAPPDATA%\\Programs\\Vistrelle for the
current user, without administrator rights; appends its bin folder to the
user's PATH; and adds two Start-menu entries, the studio and a command prompt
with the tool. Uninstalling takes all of it away again, PATH included.

wixl knows no Environment element, so the PATH entry is added to the built
database with msibuild (both from msitools).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import uuid
from xml.sax.saxutils import quoteattr

# Fixed for the life of the product: Windows Installer finds an installed
# Vistrelle by it, so a newer installer replaces an older one.
UPGRADE_CODE = "6F0B3C52-8C1E-4E55-9D0A-3A7F2B1C9E41"
# Component and product codes derive from it: the same file at the same
# place keeps its component code from one release to the next.
NAMESPACE = uuid.UUID("2B7E1516-28AE-4D2A-ABF7-158809CF4F3C")


def guid(text):
    return str(uuid.uuid5(NAMESPACE, text)).upper()


def identifier(kind, rel):
    """An MSI identifier (letters, digits, _ and ., at most 72) unique to rel."""
    stem = re.sub(r"[^A-Za-z0-9_.]", "_", rel)[-40:]
    return "%s_%s_%s" % (kind, guid(kind + "/" + rel)[:8], stem)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: make-msi.py <kit folder> <version> <output .msi>")
    kit, version, output = sys.argv[1:]
    kit = os.path.abspath(kit)
    if not re.fullmatch(r"\d+\.\d+\.\d+(\.\d+)?", version):
        sys.exit("make-msi.py: version %r is not N.N.N[.N]" % version)
    for needed in ("bin/vistrelle.exe", "bin/Morvane.dll", "bin/vistrelle-prompt.cmd"):
        if not os.path.isfile(os.path.join(kit, needed)):
            sys.exit("make-msi.py: the kit %s has no %s" % (kit, needed))

    components = []  # (id, directory id)
    ids = {}  # kit-relative file path -> File id
    lines = []

    def emit(depth, text):
        lines.append("  " * depth + text)

    def walk(folder, rel, dir_id, depth):
        entries = sorted(os.listdir(folder))
        files = [e for e in entries if os.path.isfile(os.path.join(folder, e))]
        dirs = [e for e in entries if os.path.isdir(os.path.join(folder, e))]
        removes_folder = False
        for name in files:
            file_rel = rel + name
            comp = identifier("c", file_rel)
            file_id = identifier("f", file_rel)
            ids[file_rel] = file_id
            components.append((comp, dir_id))
            emit(depth, '<Component Id="%s" Guid="%s" Win64="yes">' % (comp, guid("component/" + file_rel)))
            emit(depth + 1, '<File Id="%s" Name=%s Source=%s KeyPath="yes"/>'
                 % (file_id, quoteattr(name), quoteattr(file_rel)))
            if not removes_folder:  # the folder goes with its first component
                emit(depth + 1, '<RemoveFolder Id="%s" On="uninstall"/>' % identifier("r", rel or "."))
                removes_folder = True
            emit(depth, "</Component>")
        if not removes_folder:  # a folder of folders: a component of its own (the folder its key path)
            comp = identifier("c", rel)
            components.append((comp, dir_id))
            emit(depth, '<Component Id="%s" Guid="%s" Win64="yes">' % (comp, guid("component/" + rel)))
            emit(depth + 1, '<RemoveFolder Id="%s" On="uninstall"/>' % identifier("r", rel))
            emit(depth, "</Component>")
        for name in dirs:
            sub_rel = rel + name + "/"
            sub_id = identifier("d", sub_rel)
            emit(depth, '<Directory Id="%s" Name=%s>' % (sub_id, quoteattr(name)))
            walk(os.path.join(folder, name), sub_rel, sub_id, depth + 1)
            emit(depth, "</Directory>")

    emit(5, '<Directory Id="INSTALLDIR" Name="Vistrelle">')
    walk(kit, "", "INSTALLDIR", 6)
    emit(5, "</Directory>")
    tree = "\n".join(lines)

    exe, prompt = ids["bin/vistrelle.exe"], ids["bin/vistrelle-prompt.cmd"]
    bin_dir = identifier("d", "bin/")
    # A per-user component's key path is a value under HKCU.
    user_key = r"Software\Vistrelle\Installer"
    component_refs = "\n".join('      <ComponentRef Id="%s"/>' % c for c, _ in components)
    wxs = f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{guid('product/' + version)}" Name="Vistrelle {version}" Language="1033" Version="{version}"
           Manufacturer="Vistrelle authors" UpgradeCode="{UPGRADE_CODE}">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"
             Description="Vistrelle {version}: make, check and play sprite-clip modules"/>
    <MajorUpgrade DowngradeErrorMessage="A newer Vistrelle is already installed."/>
    <Media Id="1" Cabinet="vistrelle.cab" EmbedCab="yes"/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="PersonalFolder"/>
      <Directory Id="System64Folder"/>
      <Directory Id="LocalAppDataFolder">
        <Directory Id="ProgramsFolder" Name="Programs">
          <Component Id="ProgramsFolderRemoval" Guid="{guid('component/programs-folder')}" Win64="yes">
            <RegistryValue Root="HKCU" Key="{user_key}" Name="ProgramsFolder" Type="integer" Value="1" KeyPath="yes"/>
            <RemoveFolder Id="RemoveProgramsFolder" On="uninstall"/>
          </Component>
{tree}
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder">
        <Directory Id="MenuFolder" Name="Vistrelle">
          <Component Id="StartMenu" Guid="{guid('component/start-menu')}" Win64="yes">
            <Shortcut Id="StudioShortcut" Name="Vistrelle Studio" Description="Make and check clip modules in the browser"
                      Target="[#{exe}]" Arguments="studio" WorkingDirectory="PersonalFolder"/>
            <Shortcut Id="PromptShortcut" Name="Vistrelle Command Prompt" Description="A command prompt with vistrelle on PATH"
                      Target="[System64Folder]cmd.exe" Arguments="/k &quot;[#{prompt}]&quot;" WorkingDirectory="PersonalFolder"/>
            <RegistryValue Root="HKCU" Key="{user_key}" Name="StartMenu" Type="integer" Value="1" KeyPath="yes"/>
            <RemoveFolder Id="RemoveMenuFolder" On="uninstall"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <InstallExecuteSequence>
      <WriteEnvironmentStrings/>
      <RemoveEnvironmentStrings/>
    </InstallExecuteSequence>
    <Feature Id="Complete" Title="Vistrelle" Level="1">
      <ComponentRef Id="ProgramsFolderRemoval"/>
      <ComponentRef Id="StartMenu"/>
{component_refs}
    </Feature>
  </Product>
</Wix>
"""
    exe_component = identifier("c", "bin/vistrelle.exe")
    with tempfile.TemporaryDirectory(prefix="make-msi-") as work:
        source = os.path.join(work, "vistrelle.wxs")
        with open(source, "w", encoding="utf-8") as f:
            f.write(wxs)
        built = os.path.join(work, "vistrelle.msi")
        # wixl takes sources relative to where it runs.
        subprocess.run(["wixl", "-a", "x64", "-o", built, source], check=True, cwd=kit)
        # PATH: "=" sets it on install, "-" takes the value away on uninstall,
        # "[~];" appends to what the user has; no "*", so the user's own.
        subprocess.run([
            "msibuild", built,
            "-q", "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL "
                  "LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL "
                  "PRIMARY KEY `Environment`)",
            "-q", "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) "
                  "VALUES ('UserPath', '=-PATH', '[~];[%s]', '%s')" % (bin_dir, exe_component),
        ], check=True)
        # Into place whole or not at all.
        shutil.copyfile(built, output + ".tmp")
        os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
