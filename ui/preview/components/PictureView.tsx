// A picture shown from an object address that is revoked when the view goes;
// tabs by format when there is more than one.
import { useEffect, useState } from 'preact/hooks';

import { Banner, Tabs } from '../../design';
import { PICTURE_FAILED_TEXT, PICTURE_FORMAT_LABEL } from '../texts';

export interface PictureImage {
  label: string;
  mimeType: string;
  bytes: Uint8Array;
}

/** An object address for the bytes, revoked when they change or the view goes. */
function useObjectUrl(bytes: Uint8Array, mimeType: string): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let made: string | null = null;
    try {
      made = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mimeType }));
    } catch {
      made = null;
    }
    setUrl(made);
    return () => {
      if (made) URL.revokeObjectURL(made);
    };
  }, [bytes, mimeType]);
  return url;
}

function Picture({ image, alt }: { image: PictureImage; alt: string }) {
  const url = useObjectUrl(image.bytes, image.mimeType);
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [url]);
  if (failed) return <Banner kind="warning">{PICTURE_FAILED_TEXT}</Banner>;
  if (!url) return null;
  return <img class="picture-view__image" src={url} alt={alt} draggable={false} onError={() => setFailed(true)} />;
}

export function PictureView({ alt, images }: { alt: string; images: PictureImage[] }) {
  const [selected, setSelected] = useState('0');
  if (images.length === 0) return <Banner kind="warning">{PICTURE_FAILED_TEXT}</Banner>;
  const index = Math.min(Number(selected), images.length - 1);
  const picture = <Picture key={index} image={images[index]!} alt={alt} />;
  if (images.length === 1) return <div class="picture-view">{picture}</div>;
  return (
    <div class="picture-view">
      <Tabs
        label={PICTURE_FORMAT_LABEL}
        tabs={images.map((image, i) => ({ key: String(i), label: image.label }))}
        selected={String(index)}
        onSelect={setSelected}
      >
        {picture}
      </Tabs>
    </div>
  );
}
