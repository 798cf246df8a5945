import type { ImgHTMLAttributes } from 'react';
import markPurple from '../assets/mark-purple.svg';
import markWhite from '../assets/mark-white.svg';
import wordmarkPurple from '../assets/wordmark-purple.svg';
import wordmarkWhite from '../assets/wordmark-white.svg';

type ImageProps = Omit<ImgHTMLAttributes<HTMLImageElement>, 'src'> & { tone?: 'purple' | 'white' };

/** The brand symbol (199 x 218). Decorative unless given alternative text. */
export function LogoMark({ tone = 'purple', alt = '', ...rest }: ImageProps) {
  return <img src={tone === 'white' ? markWhite : markPurple} alt={alt} draggable={false} {...rest} />;
}

/** The symbol with the name (607 x 172). */
export function Wordmark({ tone = 'purple', alt = 'Orvane', ...rest }: ImageProps) {
  return <img src={tone === 'white' ? wordmarkWhite : wordmarkPurple} alt={alt} draggable={false} {...rest} />;
}
